// Serves one entry of the hostile-server catalogue on 127.0.0.1 for tests written in
// other languages:
//   dorvane_scripted_peer NAME    prints "port <port>" and "connected <count>" at each
//                                 connection, serves until its input ends, then prints
//                                 what the peer received: "sessions <count>", one
//                                 "line <text>" per line, "content <size>" and the bytes
//   dorvane_scripted_peer --list  prints every entry's name and behaviour
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "support/HostileServers.h"

namespace {

using dorvane::testing::HostileServer;

int List() {
  for (const HostileServer& entry : dorvane::testing::HostileServers()) {
    std::cout << entry.Name << "\t" << entry.What << "\n";
  }
  return 0;
}

int Serve(const HostileServer& entry) {
  dorvane::testing::ScriptedSmtpPeer peer(entry.Script);
  std::cout << "port " << peer.Port() << std::endl;
  std::atomic<bool> inputEnded{false};
  std::thread announcer([&peer, &inputEnded] {
    for (int told = 0; !inputEnded; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (const int accepted = peer.Accepted(); accepted > told) {
        told = accepted;
        std::cout << "connected " << told << std::endl;
      }
    }
  });
  for (char ignored; std::cin.get(ignored);) {
  }
  inputEnded = true;
  announcer.join();
  std::cout << "sessions " << peer.Sessions() << "\n";
  for (const std::string& line : peer.Lines()) {
    std::cout << "line " << line << "\n";
  }
  std::cout << "content " << peer.DataContent().size() << "\n" << peer.DataContent();
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc == 2 ? argv[1] : "";
  if (name == "--list") {
    return List();
  }
  const auto entry = dorvane::testing::FindHostileServer(name);
  if (!entry) {
    std::cerr << "usage: dorvane_scripted_peer NAME | --list (no entry \"" << name << "\")\n";
    return 2;
  }
  return Serve(*entry);
}
