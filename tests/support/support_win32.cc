// The Windows side of the test helpers: scratch directories under the
// user's temporary directory, a run of the built program through _wspawnv
// with its console in a file and C runtime descriptor 3 handed down.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/console.h"
#include "platform/win32.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::wstring wide(const std::string& utf8) {
  std::wstring w;
  if (!win32::to_wide(utf8, w)) throw std::runtime_error("not UTF-8: " + utf8);
  return w;
}

// The program's path as the build wrote it: a Unix path under wine, which
// is on drive Z.
std::wstring program_path(const std::string& program) {
  std::string p = program.empty() ? KESTREL_BIN : program;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  std::replace(p.begin(), p.end(), '/', '\\');
  return wide(p);
}

// _wspawnv joins the words with blanks; each is quoted so that it arrives
// as one word, blanks and all.
std::wstring quoted(const std::wstring& w) {
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : w) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
    else q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

std::string read_descriptor(int fd) {
  std::string s;
  _lseeki64(fd, 0, SEEK_SET);
  char buf[4096];
  for (int n; (n = _read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

int scratch_file() {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"kst", 0, name) == 0)
    throw std::runtime_error("temporary file");
  const int fd = _wopen(name, _O_RDWR | _O_BINARY | _O_TEMPORARY);
  if (fd < 0) throw std::runtime_error("open temporary file");
  return fd;
}

}  // namespace

const char* const kFullDevice = nullptr;
const bool kPermissionBits = false;
const bool kSymbolicLinks = false;

ScopedTempDir::ScopedTempDir() {
  std::random_device rd;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kestrel-test-%08x", static_cast<unsigned>(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path = utf8_of(base / name);
      return;
    }
  }
  throw std::runtime_error("scratch directory");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests set the read-only attribute; it would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(fs_path(path), ec);
}

std::vector<std::string> ScopedTempDir::listing() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fs_path(path), ec))
    names.push_back(utf8_of(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), ec));
}

// Windows files have no owner to hand over; the read-only attribute is
// the permission that counts there.
void give_to_nobody(const std::string&) {}

RunResult run_kestrel(const std::vector<std::string>& args, const RunOptions& o) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = scratch_file();
  const int shell = o.open_shell_fd ? scratch_file() : -1;

  // The child inherits descriptors 1 and 3 and the current directories.
  const int saved_out = _dup(1);
  const int saved_3 = _dup(3);
  _dup2(out, 1);
  if (shell >= 0) _dup2(shell, 3);
  else _close(3);
  wchar_t saved_cwd[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, saved_cwd);
  if (!o.cwd.empty()) _wchdir(wide(o.cwd).c_str());

  const std::wstring program = program_path(o.program);
  std::vector<std::wstring> words{quoted(program)};
  for (const auto& a : args) words.push_back(quoted(wide(a)));
  std::vector<const wchar_t*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // Under load wine now and then fails to start a process at all
  // (ERROR_INTERNAL_ERROR): nothing ran, so the start is tried again. A
  // process that ran and ended with -1 leaves errno as it was.
  intptr_t status = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    errno = 0;
    status = _wspawnv(_P_WAIT, program.c_str(), argv.data());
    if (status != -1 || errno == 0) break;
    Sleep(100);
  }

  _wchdir(saved_cwd);
  _dup2(saved_out, 1);
  _close(saved_out);
  if (saved_3 >= 0) {
    _dup2(saved_3, 3);
    _close(saved_3);
  } else {
    _close(3);
  }

  RunResult r;
  r.exit_code = status < 0 ? -1 : static_cast<int>(status);
  // Redirected, the console is code page 437 with CR LF line ends; the
  // tables hold what a Linux terminal shows.
  r.raw_out = read_descriptor(out);
  const std::string& raw = r.raw_out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (c < 128) r.out += raw[i];
    else r.out += cp437_utf8(c);
  }
  _close(out);
  if (shell >= 0) {
    r.shell = read_descriptor(shell);
    _close(shell);
  }
  return r;
}

}  // namespace kestrel::test
