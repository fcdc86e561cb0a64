// A relay between the guest's NIC and QEMU's user networking: QEMU's filter-redirector objects hand it every
// frame in both directions over Unix sockets, and it passes them on, dropping and reordering TCP segments when
// asked, and adding a root path to the DHCP offers and acknowledgements that user networking sends the guest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct FRAME_RELAY_POLICY {
  // One TCP segment in DropEvery is dropped, and one in SwapEvery goes out after the segment that follows it;
  // 0 leaves them alone. The choice is a seeded pseudo-random draw, the same for every run.
  unsigned DropEvery = 0;
  unsigned SwapEvery = 0;
  // When not empty, the text of DHCP option 17 in every offer and acknowledgement to the guest.
  std::string RootPath;
};

class FrameRelay {
 public:
  // Listens in Folder; Arguments() gives QEMU what connects netdev NetdevId to the relay.
  FrameRelay(const std::string& Folder, const std::string& NetdevId, const FRAME_RELAY_POLICY& Policy);
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  std::vector<std::string> Arguments() const;
  // Frames passed on, TCP segments dropped and swapped, and DHCP replies given a root path.
  uint64_t Passed() const { return Passed_; }
  uint64_t Dropped() const { return Dropped_; }
  uint64_t Swapped() const { return Swapped_; }
  uint64_t RootPaths() const { return RootPaths_; }

  // Adds option 17 with RootPath to the DHCP reply in Frame, an Ethernet frame; FALSE when Frame is not a
  // DHCP reply or has no room left. Public for the relay's own test.
  static bool AddRootPath(std::vector<uint8_t>& Frame, const std::string& RootPath);

 private:
  // One direction: QEMU writes frames into Out and reads them back from In.
  struct DIRECTION {
    int Listeners[2] = {-1, -1};
    int Out = -1, In = -1;
    std::vector<uint8_t> Pending;  // bytes read from Out, not yet a whole frame
    std::vector<uint8_t> Held;     // a segment that waits for the next one
    bool ToGuest = false;
  };
  void Run();
  void Pass(DIRECTION& Way, std::vector<uint8_t> Frame);
  void Send(DIRECTION& Way, const std::vector<uint8_t>& Frame);
  bool Draw(unsigned Every);

  std::string Folder_, Netdev_;
  FRAME_RELAY_POLICY Policy_;
  DIRECTION Ways_[2];
  int Stop_[2] = {-1, -1};
  uint32_t Seed_ = 0x7015c5;
  std::atomic<uint64_t> Passed_ = 0, Dropped_ = 0, Swapped_ = 0, RootPaths_ = 0;
  std::thread Thread_;
};
