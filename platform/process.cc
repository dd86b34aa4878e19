/*
 * Keeps up to eight streams and eight temporary files in fixed slots, so that the end of the
 * process can close and remove them without unwinding. Streams are closed before temporaries are
 * removed, and the console is flushed last.
 */
#include "platform/process.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/replace.h"
#include "platform/stream.h"

namespace kestrel {
namespace {

constexpr int kSlots = 8;
Stream* g_streams[kSlots];
TempFile* g_temps[kSlots];

template <typename T>
void track(T** slots, T* p) {
  // All slots are searched before a free one is taken, or a pointer behind a freed slot would be
  // entered twice.
  for (int i = 0; i < kSlots; ++i)
    if (slots[i] == p) return;
  for (int i = 0; i < kSlots; ++i)
    if (slots[i] == nullptr) {
      slots[i] = p;
      return;
    }
}

template <typename T>
void untrack(T** slots, T* p) {
  for (int i = 0; i < kSlots; ++i)
    if (slots[i] == p) slots[i] = nullptr;
}

}  // namespace

void process_track_stream(Stream* s) { track(g_streams, s); }
void process_untrack_stream(Stream* s) { untrack(g_streams, s); }
void process_track_temp(TempFile* t) { track(g_temps, t); }
void process_untrack_temp(TempFile* t) { untrack(g_temps, t); }

void process_cleanup() {
  for (int i = 0; i < kSlots; ++i)
    if (Stream* s = g_streams[i]) stream_close(*s);
  for (int i = 0; i < kSlots; ++i)
    if (TempFile* t = g_temps[i]) temp_remove(*t);
  console_flush();
}

void process_exit(int status) {
  process_cleanup();
  // Runs no destructors or atexit handlers, so the clean-up has to come first.
  _exit(status);
}

}  // namespace kestrel
