// Serves one entry of the hostile-server catalogue on 127.0.0.1 for tests written in
// other languages:
//   dorvane_scripted_peer NAME [--offer EXTENSION]...
//       prints "port <port>", then "connected <count>" at each connection, and serves
//       until its input ends; then prints what the peer received: "sessions <count>",
//       one "line <text>" per line and one "message <hex>" per message (the bytes after
//       DATA's reply up to the final ".", in hexadecimal: a console in text mode would
//       change their line ends). Each --offer replaces the entry's EHLO extensions.
//   dorvane_scripted_peer --list
//       prints every entry's name and behaviour
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostileServers.h"

namespace {

using dorvane::testing::HostileServer;

int List() {
  for (const HostileServer& entry : dorvane::testing::HostileServers()) {
    std::cout << entry.Name << "\t" << entry.What << "\n";
  }
  return 0;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 0x0f];
  }
  return hex;
}

void Report(dorvane::testing::ScriptedSmtpPeer& peer) {
  std::cout << "sessions " << peer.Sessions() << "\n";
  for (const std::string& line : peer.Lines()) {
    std::cout << "line " << line << "\n";
  }
  for (const std::string& message : peer.Messages()) {
    std::cout << "message " << Hex(message) << "\n";
  }
  std::cout.flush();
}

int Serve(const dorvane::testing::PeerScript& script) {
  dorvane::testing::ScriptedSmtpPeer peer(script);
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
  Report(peer);
  return std::cout ? 0 : 1;
}

int Usage(const std::string& problem) {
  std::cerr << "usage: dorvane_scripted_peer NAME [--offer EXTENSION]... | --list (" << problem
            << ")\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    return List();
  }
  if (args.empty()) {
    return Usage("no entry named");
  }
  auto entry = dorvane::testing::FindHostileServer(args[0]);
  if (!entry) {
    return Usage("no entry \"" + args[0] + "\"");
  }
  std::vector<std::string> offers;
  for (std::size_t index = 1; index < args.size(); index += 2) {
    if (args[index] != "--offer" || index + 1 == args.size()) {
      return Usage("unknown option \"" + args[index] + "\"");
    }
    offers.push_back(args[index + 1]);
  }
  if (!offers.empty()) {
    entry->Script = dorvane::testing::WithOffers(std::move(entry->Script), offers);
  }
  return Serve(entry->Script);
}
