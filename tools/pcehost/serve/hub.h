// The dashboard's view of the nodes: one viewer of cells on each running door's watch
// point, the screens and status lines they send, and the browsers they are passed on to.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcehost {

// Messages to a browser (binary): type, node id u16 little-endian, then the door's payload
// as it came (a screen frame carries only the rows that changed; a client's first screen
// of a node is whole). The node list goes as JSON text.
class Hub {
 public:
  // dirs: host directories (their .vantor folder) or folders of a VANTOR_WATCH=DIR/ layout.
  explicit Hub(std::vector<std::string> dirs);
  ~Hub();
  void Start();
  void Stop();

  // A browser: send is called from the hub's thread with (bytes, is_text); it must not
  // block for long. Its first messages are the node list and every screen.
  using Send = std::function<void(const std::string&, bool text)>;
  int AddClient(Send send);
  void RemoveClient(int client);

  // Keys from a browser for node id, as a terminal types them. False: no such node.
  bool Keys(int id, const std::string& bytes);

  std::string NodesJson();  // the fields of `pcehost nodes`, one object a node
  std::string Metrics();    // Prometheus text
  std::vector<std::string> Dirs() const { return dirs_; }

 private:
  struct Node;
  void Run();
  void Scan();
  void Connect(const std::string& path, int node, const std::string& dir);
  void OnNode(Node& n);
  void Frame(Node& n, uint8_t type, const std::string& payload);
  void Broadcast(const std::string& msg, bool text);
  void Gone(Node& n);
  std::string ListJson() const;  // with the mutex held
  std::string NodeJson(const Node& n) const;
  std::string ScreenOf(const Node& n) const;
  void Wake();

  std::vector<std::string> dirs_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;  // by socket path
  std::map<std::string, std::string> refused_;          // path -> identity when refused
  std::map<int, Send> clients_;
  int next_client_ = 1, next_id_ = 1;
  std::thread thread_;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  // Counters for /metrics, by node number, kept when a node ends.
  std::map<int, uint64_t> calls_, pages_, keys_;
  // Bytes to callers: of doors that ended, and the total with the running ones.
  std::map<int, uint64_t> sent_done_, sent_;
};

}  // namespace pcehost
