#include "schemes/qvConsole_16DEA48.h"

namespace dorvane {

TClassConsole_16DEA48* TheScheme = nullptr;

TClassConsole_16DEA48::TClassConsole_16DEA48() {
  TheScheme = this;
  CreateMembers();
  LinkPoints();
  SetFactories();
}

TClassConsole_16DEA48::~TClassConsole_16DEA48() {
  // A control event arriving from here on must not reach members being destroyed.
  if (MainConsole) ReleaseActiveConsole(*MainConsole);
  if (TheScheme == this) TheScheme = nullptr;
}

// Each member gets its properties right after it is created.
void TClassConsole_16DEA48::CreateMembers() {
  MainConsole = std::make_unique<TQVConsole>();
  MainConsole->Title = "Dorvane v1.3";
  MainConsole->ReadStdIn = false;

  MainApp = std::make_unique<TQVApplication>();
}

void TClassConsole_16DEA48::LinkPoints() {}

void TClassConsole_16DEA48::SetFactories() {}

bool TClassConsole_16DEA48::MailSent() const { return true; }

}  // namespace dorvane
