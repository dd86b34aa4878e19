/*
 * Keeps one directory per process for a fuzz target's files, beside the decoder and encoder its
 * jobs share. The first path request or temporary-file scan creates the directory and registers
 * its removal at exit. Reads and writes take a full path and never create the directory
 * themselves.
 */
#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "check.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace kestrel::fuzz {
namespace {

std::string g_dir;
// Never deleted, so references handed out by scratch_path stay valid even during exit.
std::map<std::string, std::string>* g_paths = nullptr;

void remove_scratch() {
  if (g_dir.empty()) return;
  if (DIR* d = opendir(g_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unlink((g_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(g_dir.c_str());
}

const std::string& scratch_dir() {
  if (!g_dir.empty()) return g_dir;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string templ = std::string(base) + "/kestrel-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
  g_dir = templ;
  // Registered after g_dir was constructed, so the handler runs before that string is destroyed.
  std::atexit(remove_scratch);
  return g_dir;
}

}  // namespace

const std::string& scratch_path(const char* name) {
  if (g_paths == nullptr) g_paths = new std::map<std::string, std::string>;
  auto it = g_paths->find(name);
  if (it == g_paths->end()) it = g_paths->emplace(name, scratch_dir() + "/" + name).first;
  return it->second;
}

void scratch_write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so each pass resumes at done; size 0 leaves the file
  // empty.
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(close(fd) == 0);
}

std::string scratch_read(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failure to open looks the same to the caller as an empty file.
  if (fd < 0) return bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    FUZZ_CHECK(n >= 0);
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

bool scratch_has_temp_files() {
  bool found = false;
  if (DIR* d = opendir(scratch_dir().c_str())) {
    while (dirent* e = readdir(d)) {
      // Compares just the 9 characters of the prefix, so whatever follows it matches.
      if (std::strncmp(e->d_name, ".kestrel-", 9) == 0) found = true;
    }
    closedir(d);
  }
  return found;
}

Decoder g_decoder;
Encoder g_encoder;

void reset_codec() {
  g_decoder = Decoder{};
  g_encoder = Encoder{};
}

}  // namespace kestrel::fuzz
