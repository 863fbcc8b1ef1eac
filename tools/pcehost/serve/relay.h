// A Unix socket for a reverse proxy in front of the dashboard: each connection made there
// is carried to the HTTP server's private loopback port and back.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace pcehost {

class UnixRelay {
 public:
  ~UnixRelay() { Stop(); }
  // Listens at path (mode 0660, for the proxy's group; a stale socket is replaced, any
  // other file left alone) and carries connections to 127.0.0.1:port. False with why.
  bool Start(const std::string& path, int port, std::string& error);
  void Stop();

 private:
  void Accept();
  std::string path_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace pcehost
