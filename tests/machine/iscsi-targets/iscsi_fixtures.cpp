// The iSCSI tests' shared pieces: Debian's Linux, busybox initrds and the forwarding user networking.
#include "machine/iscsi-targets/iscsi_fixtures.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
// The line ends are dropped and a final newline adds no empty entry: "a\nb\n" gives two strings
// and "" gives none. DebianLinux counts on this when it checks for missing output.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}
}  // namespace

std::string Run(const std::string& Command) {
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return "";
  std::string Text;
  char Buffer[4096];
  for (size_t Count; (Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Text.append(Buffer, Count);
  // A command that succeeds without printing also gives "", so BusyboxInitrd ends its commands
  // with "echo made" and looks for that word to tell success from failure.
  return pclose(Pipe) == 0 ? Text : "";
}

DEBIAN_LINUX DebianLinux() {
  const std::string Debian = TOLV_DEBIAN_DIR;
  const auto Linux = Lines(Run(std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + Debian));
  const auto Loaders = Lines(Run(std::string(TOLV_SOURCE_DIR) + "/tools/debian-loaders " + Debian + "-loaders"));
  const auto Modules = Lines(Run("ls -d " + Debian + "/unpacked/lib/modules/*/kernel | head -1"));
  // A failed command leaves no lines, so this check must come before the indexing below. The
  // kernel tool has to print at least two lines, the kernel and then its initrd.
  if (Linux.size() < 2 || Loaders.empty() || Modules.empty()) return {};
  return {Linux[0], Linux[1], Modules[0], Debian + "/unpacked/bin/busybox", Loaders[0]};
}

std::string ForwardingNetdev(const std::string& Id, const std::vector<std::pair<std::string, uint16_t>>& Forwards) {
  // restrict=on keeps every packet of the guest on this machine; the forwards are the only way out, and each
  // leads to one loopback port.
  std::string Netdev = "user,id=" + Id + ",restrict=on";
  for (const auto& [Address, Port] : Forwards)
    Netdev += ",guestfwd=tcp:" + Address + ":" + std::to_string(PORTAL_PORT) +
              "-cmd:python3 " TOLV_SOURCE_DIR "/tests/machine/iscsi-targets/portal_relay.py " + std::to_string(Port);
  return Netdev;
}

std::string BusyboxInitrd(const DEBIAN_LINUX& Linux, const std::string& Folder, const std::string& Name,
                          const std::vector<std::string>& Modules, const std::string& Script,
                          const std::vector<std::pair<std::string, std::string>>& Files) {
  const std::string Root = Folder + "/" + Name;
  // The old folder goes first, so that nothing from an earlier run gets packed, and the && chain
  // stops at the first step that fails.
  std::string Make = "rm -rf " + Root + " && mkdir -p " + Root + "/bin " + Root + "/proc " + Root + "/sys " + Root +
                     "/modules && cp " + Linux.Busybox + " " + Root + "/bin/";
  std::string Loads;
  for (const auto& Module : Modules) {
    // "drivers/scsi/a.ko" becomes "a.ko". Without a slash, rfind gives npos, which wraps to 0 when
    // 1 is added, and the whole name is kept.
    const std::string Base = Module.substr(Module.rfind('/') + 1);
    Make += " && cp " + Linux.Modules + "/" + Module + " " + Root + "/modules/";
    // insmod does not look up dependencies, so a module must come after those it needs.
    Loads += "$B insmod /modules/" + Base + "\n";
  }
  if (!Run(Make + " && echo made").starts_with("made")) return "";
  for (const auto& [File, Bytes] : Files) std::ofstream(Root + "/" + File, std::ios::binary) << Bytes;
  // The stream is a temporary that closes at the end of the statement, so init is complete on disk
  // before it is made executable and packed.
  std::ofstream(Root + "/init") << "#!/bin/busybox sh\nB=/bin/busybox\n$B mount -t proc proc /proc\n"
                                   "$B mount -t sysfs sys /sys\n"
                                << Loads << Script << "\n$B poweroff -f\n";
  std::string Initrd = Folder + "/" + Name + ".gz";
  chmod((Root + "/init").c_str(), 0755);
  if (!Run(std::string(TOLV_SOURCE_DIR) + "/tools/initrd " + Root + " " + Initrd + " && echo made").starts_with("made"))
    return "";
  return Initrd;
}

std::vector<uint8_t> PatternBytes(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (auto& Byte : Bytes) {
    Seed = Seed * 1103515245 + 12345;
    // The byte comes from bits 16 to 23, because the low bits of such a generator repeat after
    // short periods. Seed 0 gives the bytes 0 and 220 first.
    Byte = uint8_t(Seed >> 16);
  }
  return Bytes;
}

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

bool SendAll(int Socket, const uint8_t* From, size_t Length) {
  while (Length > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a failed call instead of a SIGPIPE that would end the test.
    const ssize_t Count = send(Socket, From, Length, MSG_NOSIGNAL);
    if (Count <= 0) return false;
    From += Count;
    Length -= size_t(Count);
  }
  return true;
}
