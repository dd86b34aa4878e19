#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/replace.h"
#include "platform/stream.h"
#include "platform/sys.h"

namespace kestrel {
namespace {

constexpr int kSlots = 8;
Stream* g_streams[kSlots];
TempFile* g_temps[kSlots];

bool g_closed[3] = {false, false, false};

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

bool process_standard_descriptor_closed(int fd) { return fd >= 0 && fd <= 2 && g_closed[fd]; }
bool process_standard_output_closed() { return g_closed[1]; }

void process_open_standard_descriptors() {
  // Lowest first: the open takes the lowest free number, the one found
  // closed; where it takes another (Windows, or a lower one it could not
  // open), the null device is put in its place all the same.
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    g_closed[fd] = true;
    const int null = sys.open(kNullDevice, fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (null < 0) continue;
    if (null != fd) {
      sys.dup2(null, fd);
      sys.close(null);
    }
  }
}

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
