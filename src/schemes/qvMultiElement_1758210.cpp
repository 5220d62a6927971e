/*
 * Turns the attachment field into a list of file names. The container hands the field to the face,
 * and the hub behind it first sends it through the trim and the splitter into an array, then has
 * that array walked into the string list. A read of the container's value comes back through the
 * face to that list.
 */
#include "schemes/qvMultiElement_1758210.h"

namespace dorvane {

TClassMultiElement_1758210::TClassMultiElement_1758210(TQVMultiElement& container,
                                                       void* factoryData, void* parentScheme)
    : TClassMultiBase(container, factoryData, parentScheme) {
  CreateMembers(container);
  LinkMembers();
}

void TClassMultiElement_1758210::CreateMembers(TQVMultiElement& container) {
  AttachFace = std::make_unique<TQVEditMulti>();
  AttachFace->SetInCount(1);
  AttachFace->SetValueCount(1);
  AttachFace->Container = &container;
  AttachFace->Scheme = this;

  AttachList = std::make_unique<TQVStrList>();
  AttachList->SetStrings("");

  NameSplitter = std::make_unique<TQVMT_String>();
  NameSplitter->SetDelimiter("*");
  NameSplitter->KeepText = true;  // a name is a name, even when it looks like a number
  // Empty names are skipped by the mailer: one stands for them all, so that a field of
  // nothing but "*" costs no record per name.
  NameSplitter->OneEmptyPiece = true;

  NameArray = std::make_unique<TQVMT_Array>();

  NameEnum = std::make_unique<TQVArrayEnum>();
  NameEnum->Reverse = false;
  NameEnum->SignalBreak = false;

  EdgeTrim = std::make_unique<TQVTrim>();
  EdgeTrim->Char = Bytes(1, ' ');  // one blank

  AttachHub = std::make_unique<TQVHub>();
  AttachHub->InCount = 1;
  AttachHub->SetOutCount(2);

  // A plain pointer through which the container reaches the face; AttachFace keeps the ownership.
  Face = AttachFace.get();
}

void TClassMultiElement_1758210::LinkMembers() {
  AttachFace->OnIn[0] = MakeLink<&TQVHub::In>(0, *AttachHub);
  AttachFace->Value[0] = MakeLink<&TQVStrList::Array>(2, *AttachList);
  NameSplitter->OnSplit = MakeLink<&TQVMT_Array::Load>(0, *NameArray);
  NameEnum->OnItem = MakeLink<&TQVStrList::Add>(0, *AttachList);
  NameEnum->Array = MakeLink<&TQVMT_Array::Array>(0, *NameArray);
  // The trim comes before the cut, so it works on the ends of the whole field and does not see
  // blanks beside a "*" in the middle.
  EdgeTrim->OnResult = MakeLink<&TQVMT_String::Split>(1, *NameSplitter);
  AttachHub->Out[0] = MakeLink<&TQVTrim::Trim>(0, *EdgeTrim);
  // Has to follow output 0, which fills the array: for "a.txt*b.txt" the walk then finds two names
  // and adds each to AttachList.
  AttachHub->Out[1] = MakeLink<&TQVArrayEnum::Enum>(0, *NameEnum);
}

std::unique_ptr<TClassMultiBase> CreateMultiElement_1758210(TQVMultiElement& container,
                                                            void* factoryData, void* parentScheme) {
  return std::make_unique<TClassMultiElement_1758210>(container, factoryData, parentScheme);
}

}  // namespace dorvane
