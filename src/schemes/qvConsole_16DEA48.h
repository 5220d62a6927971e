#pragma once
// The main scheme: creates the program's elements, sets their properties and links their
// points, so that one start of MainConsole runs the whole job.

#include <memory>

#include "elements/qvApplication.h"
#include "elements/qvConsole.h"

namespace dorvane {

class TClassConsole_16DEA48 {
 public:
  // Members in the order of creation; they are destroyed in the reverse order.
  std::unique_ptr<TQVConsole> MainConsole;
  std::unique_ptr<TQVApplication> MainApp;

  // Builds and wires every member; fires nothing.
  TClassConsole_16DEA48();
  TClassConsole_16DEA48(const TClassConsole_16DEA48&) = delete;
  TClassConsole_16DEA48& operator=(const TClassConsole_16DEA48&) = delete;
  ~TClassConsole_16DEA48();

  // Whether the mail was accepted by the server.
  bool MailSent() const;

 private:
  void CreateMembers();
  void LinkPoints();
  void SetFactories();
};

// The one main scheme of the process; set by its constructor before anything else.
extern TClassConsole_16DEA48* TheScheme;

}  // namespace dorvane
