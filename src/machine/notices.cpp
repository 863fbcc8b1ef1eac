// The notice sink, forwarding to whatever power-on connected.
#include "machine/notices.h"

namespace machine {

namespace {
NoticeSink g_sink;
}  // namespace

void SetNoticeSink(const NoticeSink& sink) { g_sink = sink; }

void MachineNotice(const std::string& line) {
  if (g_sink.notice) g_sink.notice(line);
}

void MachineAlert(const std::string& line) {
  if (g_sink.alert) g_sink.alert(line);
}

}  // namespace machine
