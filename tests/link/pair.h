// Two Kermit sessions joined by an in-memory line with a simulated clock:
// bytes written by one side reach the other, through a line that can
// corrupt, drop and double bytes and send whole packets twice, from a fixed
// seed. Time passes only when nothing is in flight, straight to the first
// timeout due, so a run of thousands of packets takes milliseconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"

namespace kestrel::link::test {

struct Faults {
  double corrupt = 0;  // chance per byte
  double drop = 0;
  double doubled = 0;
  double repeat_packet = 0;  // chance per write that it goes out twice
  bool silent = false;       // nothing gets through at all
};

// Files kept in memory, in both roles.
struct MemFiles {
  std::vector<std::pair<std::string, std::string>> batch;  // sent in order
  std::size_t next = 0;
  std::map<std::string, std::string> dir;   // what a server serves and stores
  std::map<std::string, std::string> kept;  // files received completely
  std::string text;                         // texts shown (listings)
  std::vector<std::string> discarded;       // names given up
  std::string refuse;                       // refuse a file of this name
  std::string current_name;
  std::string current;
  bool current_text = false;
  std::size_t fail_write_after = SIZE_MAX;  // bytes accepted before writes fail
  std::uint64_t last_done = 0;
};

inline MemFiles& mem(void* c) { return *static_cast<MemFiles*>(c); }

inline Files mem_files(MemFiles& files) {
  Files f;
  f.context = &files;
  f.next = [](void* c, Outgoing& out) {
    MemFiles& m = mem(c);
    if (m.next >= m.batch.size()) return false;
    out.name = m.batch[m.next].first;
    out.bytes = m.batch[m.next].second;
    out.text = false;
    ++m.next;
    return true;
  };
  f.find = [](void* c, std::string_view name, Outgoing& out, std::string& reason) {
    MemFiles& m = mem(c);
    const auto it = m.dir.find(std::string(name));
    if (it == m.dir.end()) {
      reason = "no such file";
      return false;
    }
    out.name = it->first;
    out.bytes = it->second;
    out.text = false;
    return true;
  };
  f.listing = [](void* c, std::string_view, Outgoing& out, std::string&) {
    MemFiles& m = mem(c);
    m.text.clear();
    for (const auto& [name, bytes] : m.dir) m.text += name + " " + std::to_string(bytes.size()) + "\r\n";
    out.name = "";
    out.bytes = m.text;
    out.text = true;
    return true;
  };
  f.open = [](void* c, std::string_view name, bool text, std::string& reason) {
    MemFiles& m = mem(c);
    if (!m.refuse.empty() && name == m.refuse) {
      reason = "refused " + std::string(name);
      return false;
    }
    m.current_name = name;
    m.current.clear();
    m.current_text = text;
    return true;
  };
  f.write = [](void* c, std::string_view bytes, std::string& reason) {
    MemFiles& m = mem(c);
    if (m.current.size() + bytes.size() > m.fail_write_after) {
      reason = "disk full";
      return false;
    }
    m.current += bytes;
    return true;
  };
  f.close = [](void* c, bool complete, std::string&) {
    MemFiles& m = mem(c);
    if (!complete) {
      m.discarded.push_back(m.current_name);
    } else if (m.current_text) {
      m.text += m.current;
    } else {
      m.kept[m.current_name] = m.current;
      m.dir[m.current_name] = m.current;
    }
    return true;
  };
  f.progress = [](void* c, std::uint64_t done, std::uint64_t) { mem(c).last_done = done; };
  return f;
}

struct Side {
  Session session;
  MemFiles files;
  std::string inbox;    // bytes on their way to this side
  int longest_len = 0;  // the largest LEN this side received
};

struct Pair {
  Side a;
  Side b;
  std::uint64_t clock = 0;
  Faults faults;
  std::mt19937 rng{20270103};
  // An action at a given point: after `abort_after` packets written by a,
  // a aborts.
  int a_writes = 0;
  int abort_after = -1;
};

struct Writer {
  Pair* pair;
  Side* from;
  Side* to;
};

inline void pass_bytes(Pair& p, Side& to, std::string_view bytes) {
  std::uniform_real_distribution<double> u(0, 1);
  for (char c : bytes) {
    const double x = u(p.rng);
    if (x < p.faults.drop) continue;
    if (x < p.faults.drop + p.faults.corrupt) c = static_cast<char>(c ^ static_cast<char>(1 + p.rng() % 255));
    to.inbox += c;
    if (u(p.rng) < p.faults.doubled) to.inbox += c;
  }
}

inline void write_to(void* c, std::string_view bytes) {
  Writer& w = *static_cast<Writer*>(c);
  Pair& p = *w.pair;
  // What the receiving side sees of every packet: its LEN never passes the
  // limit that side asked for.
  const std::size_t mark = bytes.find('\x01');
  if (mark != std::string_view::npos && mark + 1 < bytes.size())
    w.to->longest_len = std::max(w.to->longest_len, static_cast<unsigned char>(bytes[mark + 1]) - 32);
  if (w.from == &p.a) ++p.a_writes;
  if (p.faults.silent) return;
  pass_bytes(p, *w.to, bytes);
  std::uniform_real_distribution<double> u(0, 1);
  if (u(p.rng) < p.faults.repeat_packet) pass_bytes(p, *w.to, bytes);
}

inline std::uint64_t clock_of(void* c) { return static_cast<Writer*>(c)->pair->clock; }

// Joins a and b (lines and files) for the roles already set in their
// sessions, starts both (b only with `start_b`: a server goes on from an
// earlier run) and runs until a (the client) has ended, or the step limit.
// Returns false when the limit was hit.
inline bool run(Pair& p, bool start_b = true, int step_limit = 2000000) {
  Writer wa{&p, &p.a, &p.b};
  Writer wb{&p, &p.b, &p.a};
  p.a.session.line = Line{&wa, write_to, clock_of};
  p.b.session.line = Line{&wb, write_to, clock_of};
  p.a.session.files = mem_files(p.a.files);
  p.b.session.files = mem_files(p.b.files);
  if (start_b) session_start(p.b.session);
  session_start(p.a.session);
  for (int step = 0; step < step_limit; ++step) {
    if (p.abort_after >= 0 && p.a_writes >= p.abort_after) session_abort(p.a.session, "interrupted");
    if (session_ended(p.a.session)) {
      // What is still on its way arrives (the error packet of an abort).
      for (int i = 0; i < 4 && !(p.a.inbox.empty() && p.b.inbox.empty()); ++i) {
        for (Side* s : {&p.a, &p.b}) {
          const std::string bytes = std::move(s->inbox);
          s->inbox.clear();
          session_input(s->session, bytes);
        }
      }
      return true;
    }
    for (Side* s : {&p.a, &p.b}) {
      const std::string bytes = std::move(s->inbox);
      s->inbox.clear();
      if (!bytes.empty()) session_input(s->session, bytes);
    }
    if (!p.a.inbox.empty() || !p.b.inbox.empty()) continue;
    // Nothing in flight: on to the first timeout.
    std::int64_t wait = -1;
    for (Side* s : {&p.a, &p.b}) {
      const std::int64_t w = session_wait_ms(s->session);
      if (w >= 0 && (wait < 0 || w < wait)) wait = w;
    }
    if (wait < 0) return session_ended(p.a.session);
    p.clock += static_cast<std::uint64_t>(wait);
    session_poll(p.a.session);
    session_poll(p.b.session);
  }
  return false;
}

}  // namespace kestrel::link::test
