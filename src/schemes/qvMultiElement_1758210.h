#pragma once
// The attachment-list sub-scheme: trims the attachment field, cuts it at "*" and
// collects the names in a string list that the container offers as an array.

#include <memory>

#include "elements/qvArrayEnum.h"
#include "elements/qvEditMulti.h"
#include "elements/qvHub.h"
#include "elements/qvMT_Array.h"
#include "elements/qvMT_String.h"
#include "elements/qvMultiBase.h"
#include "elements/qvMultiElement.h"
#include "elements/qvStrList.h"
#include "elements/qvTrim.h"

namespace dorvane {

class TClassMultiElement_1758210 : public TClassMultiBase {
 public:
  TClassMultiElement_1758210(TQVMultiElement& container, void* factoryData, void* parentScheme);

  // Members in the order of creation; C++ destroys them in reverse.
  std::unique_ptr<TQVEditMulti> AttachFace;
  std::unique_ptr<TQVStrList> AttachList;
  std::unique_ptr<TQVMT_String> NameSplitter;
  std::unique_ptr<TQVMT_Array> NameArray;
  std::unique_ptr<TQVArrayEnum> NameEnum;
  std::unique_ptr<TQVTrim> EdgeTrim;
  std::unique_ptr<TQVHub> AttachHub;

 private:
  void CreateMembers(TQVMultiElement& container);
  void LinkMembers();
};

// The factory the container calls: builds the sub-scheme; its face is in Face.
std::unique_ptr<TClassMultiBase> CreateMultiElement_1758210(TQVMultiElement& container,
                                                            void* factoryData, void* parentScheme);

}  // namespace dorvane
