// Files for the stand-in shell: named nodes with contents, attributes and times, opened through the shell
// protocol's file members and listed by its file-list members. Names carry their map ("FS0:\d\x"); a name
// without one is resolved on FS0:, the current volume. Child lists give map-less full names, as a volume does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/shell_protocol.h"

struct FAKE_NODE {
  std::string Bytes;
  bool Directory = false;
  UINT64 Attribute = 0;
  int Touches = 0;  // SetFileInfo calls that changed a time
  EFI_TIME Modified{};
};

class FakeVolume {
 public:
  // Binds the shell protocol's file and file-list members to this volume.
  void Attach(EFI_SHELL_PROTOCOL& Shell);
  void AddFile(const std::u16string& Name, const std::string& Bytes, UINT64 Attribute = 0);
  void AddDirectory(const std::u16string& Name);
  FAKE_NODE& Node(const std::u16string& Name) { return Nodes.at(Canonical(Name)); }

  // Upper-cased, with "FS0:" in front of a map-less name.
  static std::u16string Canonical(const std::u16string& Name);
  std::map<std::u16string, FAKE_NODE> Nodes;
  std::vector<std::u16string> OpenedByName;
  int OpenHandles = 0;
};

FakeVolume* CurrentFakeVolume();
