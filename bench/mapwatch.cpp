// Starts a program and reports, with CLOCK_MONOTONIC times, every top-level window of it (or of a
// process it started) that becomes visible, until the program ends.
//
// Usage: mapwatch PROGRAM [ARGS...]
// Prints "start <pid> <ns>" right before the exec, then "map <ns> <window> <title>" per window,
// and exits with the program's status.
//
// Under a reparenting window manager the program's window is put into a frame, and the frame is
// mapped last (openbox maps the client, then the frame, under one server grab), so the MapNotify of
// that frame on the root window is the moment the window becomes viewable. Override-redirect
// windows (menus, tooltips) are mapped on the root directly and are reported as they are.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

extern char** environ;

namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr), &std::free);
  if (!reply || reply->type == XCB_ATOM_NONE) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     std::size_t(xcb_get_property_value_length(reply.get())));
}

long window_pid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t net_wm_pid) {
  const std::string v = property(c, w, net_wm_pid, XCB_ATOM_CARDINAL);
  if (v.size() < 4) return -1;
  std::uint32_t pid = 0;
  std::memcpy(&pid, v.data(), 4);
  return long(pid);
}

// The program itself or a process it started: a launcher such as the single-file package runs the
// program as its descendant.
bool started_by(long pid, pid_t child) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    if (pid == child) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) return false;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %ld", &state, &parent) != 2) return false;
    pid = parent;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mapwatch PROGRAM [ARGS...]\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "mapwatch: cannot open the display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");
  const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Checked, so that the selection is in force before the program starts.
  if (std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> err(
          xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)),
          &std::free);
      err) {
    std::fprintf(stderr, "mapwatch: cannot watch the root window\n");
    return 2;
  }

  pid_t child = 0;
  const std::int64_t t0 = now_ns();
  if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::fprintf(stderr, "mapwatch: cannot start %s\n", argv[1]);
    return 2;
  }
  std::printf("start %ld %lld\n", long(child), static_cast<long long>(t0));
  std::fflush(stdout);

  std::map<xcb_window_t, xcb_window_t> frame_of_client;  // frame -> client of our program
  const int fd = xcb_get_file_descriptor(c);
  int status = 0;
  for (;;) {
    // Wake for X events, and now and then to notice that the program has ended.
    pollfd pfd{fd, POLLIN, 0};
    poll(&pfd, 1, 200);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      const std::int64_t t = now_ns();
      switch (ev->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY: {
          auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
          if (e->event == root && e->parent != root &&
              started_by(window_pid(c, e->window, net_wm_pid), child))
            frame_of_client[e->parent] = e->window;
          break;
        }
        case XCB_MAP_NOTIFY: {
          auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
          if (e->event != root) break;
          xcb_window_t client = 0;
          if (auto it = frame_of_client.find(e->window); it != frame_of_client.end())
            client = it->second;
          else if (e->override_redirect && started_by(window_pid(c, e->window, net_wm_pid), child))
            client = e->window;
          if (client == 0) break;
          std::printf("map %lld %u %s\n", static_cast<long long>(t), client,
                      property(c, client, net_wm_name, utf8).c_str());
          std::fflush(stdout);
          break;
        }
        default:
          break;
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(c)) break;
    if (waitpid(child, &status, WNOHANG) == child) {
      xcb_disconnect(c);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  waitpid(child, &status, 0);
  return 0;
}
