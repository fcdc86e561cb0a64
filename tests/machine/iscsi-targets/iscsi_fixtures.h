// What the iSCSI tests on QEMU share: a scratch folder, Debian's kernel and its modules, initrds built from
// busybox, disk images, and the user networking through which the guest reaches loopback ports of this host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The guest addresses that user networking forwards to loopback ports; the guest's own lease is 10.0.2.15.
constexpr const char* PORTAL_ADDRESS = "10.0.2.100";
constexpr const char* SECOND_PORTAL_ADDRESS = "10.0.2.101";
constexpr uint16_t PORTAL_PORT = 3260;

struct DEBIAN_LINUX {
  std::string Kernel, Initrd, Modules, Busybox, SystemdBoot;
};

// Unpacks (once) and finds Debian's kernel, its modules folder, busybox and systemd-boot; empty fields when not.
DEBIAN_LINUX DebianLinux();

// User networking restricted to nothing but forwards: each (guest port on Address, loopback Port) pair joins a
// guest TCP connection to that host port through tests/machine/iscsi-targets/portal_relay.py, a new one for each
// connection.
std::string ForwardingNetdev(const std::string& Id, const std::vector<std::pair<std::string, uint16_t>>& Forwards);

// Runs a shell command; its standard output, or "" when it fails.
std::string Run(const std::string& Command);

// An initrd of busybox whose init mounts /proc and /sys, loads Modules (paths below the kernel's module folder,
// in order), runs Script and powers off. Files are put beside init.
std::string BusyboxInitrd(const DEBIAN_LINUX& Linux, const std::string& Folder, const std::string& Name,
                          const std::vector<std::string>& Modules, const std::string& Script,
                          const std::vector<std::pair<std::string, std::string>>& Files = {});

// Sends all of Length bytes on a stream socket; FALSE when the peer has gone.
bool SendAll(int Socket, const uint8_t* From, size_t Length);

// Bytes that are the same in every run, and a file of them.
std::vector<uint8_t> PatternBytes(size_t Size, uint32_t Seed);
void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFile(const std::string& Path);
