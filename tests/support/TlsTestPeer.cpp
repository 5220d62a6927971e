/*
 * Gives tests a folder of certificates and a TLS server, both made by Python helper scripts run
 * through the shell. The server is a child process whose standard output is a pipe: its first line
 * tells the port and process id, and NextLine hands out the later ones. The destructors remove the
 * folder and end the process.
 */
#include "support/TlsTestPeer.h"

#include <signal.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace dorvane::testing {

namespace {

const std::string kPython = "/usr/bin/python3";

// Makes one shell word of any text. A single quote closes the word, is escaped and opens it again:
// it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string Helper(const std::string& name) {
  return Quoted(std::string(DORVANE_E2E_DIR) + "/" + name);
}

}  // namespace

TestCertificates::TestCertificates() {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "dorvane-certs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary folder for the certificates");
  }
  Folder_ = pattern;
  const std::string command =
      kPython + " " + Helper("tls_certificates.py") + " " + Quoted(Folder_) + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("could not make the test certificates: " + command);
  }
}

TestCertificates::~TestCertificates() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(Folder_, ignored);
}

TlsTestPeer::TlsTestPeer(const std::vector<std::string>& arguments) {
  // With exec, Python replaces the shell that popen starts, so pclose waits for the peer itself.
  std::string command = "exec " + kPython + " " + Helper("tls_peer.py");
  for (const std::string& argument : arguments) {
    command += " " + Quoted(argument);
  }
  Output_ = popen(command.c_str(), "r");
  if (Output_ == nullptr) {
    throw std::runtime_error("could not start " + command);
  }
  std::istringstream first(NextLine());
  std::string portWord;
  std::string pidWord;
  // Stays 0 when the helper printed nothing, which the check below turns into an exception.
  unsigned port = 0;
  first >> portWord >> port >> pidWord >> Pid_;
  if (portWord != "port" || port == 0 || port > 65535) {
    throw std::runtime_error("the TLS peer did not start: " + command);
  }
  Port_ = static_cast<std::uint16_t>(port);
}

TlsTestPeer::~TlsTestPeer() {
  if (Pid_ > 0) {
    // Comes before pclose, which blocks until the child has ended.
    kill(Pid_, SIGTERM);  // a peer still waiting for a client it will never see
  }
  if (Output_ != nullptr) {
    pclose(Output_);
  }
}

// Gives an empty string at the end of output as well as for a blank line. A line longer than 1023
// characters comes in several pieces.
std::string TlsTestPeer::NextLine() {
  std::array<char, 1024> buffer{};
  if (Output_ == nullptr || std::fgets(buffer.data(), buffer.size(), Output_) == nullptr) {
    return {};
  }
  std::string line = buffer.data();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

}  // namespace dorvane::testing
