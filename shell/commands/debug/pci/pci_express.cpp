// Explains the PCI Express capability register by register, then shows the extended configuration space as a
// dump or capability by capability.
#include "debug1_strings.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/pci/pci.h"

namespace {

// Decodes the PCI Express capability from tables: one row per register, each pointing to a table
// of bit fields that ShowFields prints. PcieShowCapabilityStructure copies the capability, takes
// the port type from it, and lets Explained decide which registers are broken down for that type.
// It then reads the extended space in one go and either dumps it or has PcieWalkExtended follow
// the linked list of capabilities. Supporting another field mostly means adding a table row, as
// long as its label's format matches what its form passes.
constexpr UINTN PCIE_CAPABILITY_SIZE = 36;
// Register 100h, the start of the extended space, in the address's upper half.
constexpr UINT64 PCIE_EXTENDED_REGISTER = UINT64(0x100) << 32;

// Device/port types, bits 7:4 of the PCI Express Capabilities register.
enum PORT_TYPE : UINT8 {
  PCIE_ENDPOINT = 0,
  PCIE_LEGACY_ENDPOINT = 1,
  PCIE_ROOT_PORT = 4,
  PCIE_SWITCH_UPSTREAM = 5,
  PCIE_SWITCH_DOWNSTREAM = 6,
  PCIE_TO_PCI_BRIDGE = 7,
  PCI_TO_PCIE_BRIDGE = 8,
  PCIE_INTEGRATED_ENDPOINT = 9,
  PCIE_EVENT_COLLECTOR = 10,
};
// Builds a set of port types with one bit per type number: types 4 and 6 give 0x0050. Type numbers
// come from a 4-bit field, so 16 bits hold every possible type.
constexpr UINT16 Types(std::initializer_list<UINT8> List) {
  UINT16 Mask = 0;
  for (const UINT8 Type : List) Mask |= UINT16(1 << Type);
  return Mask;
}
// Also includes type numbers without an enumerator, so unrestricted lines appear even for a port
// of unknown type.
constexpr UINT16 ALL_TYPES = 0xFFFF;
// Bits 0, 1 and 9, which makes 0x0203.
constexpr UINT16 ENDPOINTS = Types({PCIE_ENDPOINT, PCIE_LEGACY_ENDPOINT, PCIE_INTEGRATED_ENDPOINT});

// Indexed by the raw type number, so the places of the unassigned values 2 and 3 must stay filled
// or all later names would shift.
constexpr const CHAR16* PORT_TYPE_NAMES[] = {
    u"PCI Express Endpoint",
    u"Legacy PCI Express Endpoint",
    u"Unknown Type",
    u"Unknonw Type",
    u"Root Port of PCI Express Root Complex",
    u"Upstream Port of PCI Express Switch",
    u"Downstream Port of PCI Express Switch",
    u"PCI Express to PCI/PCI-X Bridge",
    u"PCI/PCI-X to PCI Express Bridge",
    u"Root Complex Integrated Endpoint",
    u"Root Complex Event Collector",
};

// Indexed by the 3-bit exit latency, so all eight values have a name and the fallback to entry 0
// is never used.
constexpr const CHAR16* L0S_LATENCIES[] = {u"Less than 64ns",
                                           u"64ns to less than 128ns",
                                           u"128ns to less than 256ns",
                                           u"256ns to less than 512ns",
                                           u"512ns to less than 1us",
                                           u"1us to less than 2us",
                                           u"2us-4us",
                                           u"More than 4us"};
constexpr const CHAR16* L1_LATENCIES[] = {u"Less than 1us",
                                          u"1us to less than 2us",
                                          u"2us to less than 4us",
                                          u"4us to less than 8us",
                                          u"8us to less than 16us",
                                          u"16us to less than 32us",
                                          u"32us-64us",
                                          u"More than 64us"};
// The index is the 2-bit field itself: bit 0 stands for L0s and bit 1 for L1, so 3 means both.
constexpr const CHAR16* ASPM_CONTROLS[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                           u"L0s and L1 Entry Enabled"};
// The label adds the word Supported, so entry 0 reads as Not Supported.
constexpr const CHAR16* ASPM_SUPPORT[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
// The four scales are the multipliers for a slot power limit, shown next to the value and not
// applied to it.
constexpr const CHAR16* POWER_SCALES[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr const CHAR16* INDICATORS[] = {u"Reserved", u"On", u"Blink", u"Off"};
// Entry 0 doubles as the fallback, so a speed code of 4 or more is shown as Unknown.
constexpr const CHAR16* LINK_SPEEDS[] = {u"Unknown", u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s"};
// Differs from LINK_SPEEDS only in entry 0: an unlisted current speed reads as Reserved.
constexpr const CHAR16* CURRENT_SPEEDS[] = {u"Reserved", u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s"};
// These four lists are for FORM_TAIL. Their entries are printed as formats and carry the %N and
// line end that the label leaves out. Here a set bit means power off.
constexpr const CHAR16* DISCARD_ON_OFF[] = {u"On%N\r\n", u"Off%N\r\n"};
constexpr const CHAR16* MRL_STATES[] = {u" Closed%N\r\n", u" Opened%N\r\n"};
constexpr const CHAR16* PRESENCE_STATES[] = {u"%ESlot Empty%N\r\n", u"%ECard Present in slot%N\r\n"};
constexpr const CHAR16* INTERLOCK_STATES[] = {u"Disengaged%N\r\n", u"Engaged%N\r\n"};

// How a field's value is shown after its label.
enum FIELD_FORM : UINT8 {
  FORM_VALUE,       // the label is a format of the value
  FORM_NAME,        // the label is a format of the value's name (%s); names beyond the list are Names[0]
  FORM_TAIL,        // the label stands alone, then the value's name is printed as a format
  FORM_PAYLOAD,     // 128 << n bytes, or Unknown above 5
  FORM_L0S_ACCEPT,  // endpoint L0s acceptable latency
  FORM_L1_ACCEPT,   // endpoint L1 acceptable latency
  FORM_TAG_BITS,    // 8 when set, 5 when clear
  FORM_RCB,         // 64 or 128 bytes
  FORM_PORT_TYPE,   // the device/port type's name
};

// Describes one printed line: which bits to cut out of the register, how to word them, and for
// which port types.
struct PCIE_FIELD {
  // Passed to the printer as a format, so its placeholder must fit Form: %s for names, a number
  // for plain values, and none where the value is printed separately.
  const CHAR16* Label;
  // Low is the lowest bit and Width the number of bits; the field 14:12 is written as 12, 3.
  UINT8 Low, Width;
  FIELD_FORM Form = FORM_VALUE;
  const CHAR16* const* Names = nullptr;
  // Must be at least 1 when Names is set, because entry 0 serves values beyond the list.
  UINT8 NameCount = 0;
  UINT16 PortTypes = ALL_TYPES;  // the types that show the line
};

// Takes the name count from the array type, so the count follows the list when names are added or
// removed.
template <UINTN N>
constexpr PCIE_FIELD Named(const CHAR16* Label, UINT8 Low, UINT8 Width, const CHAR16* const (&Names)[N],
                           FIELD_FORM Form = FORM_NAME, UINT16 PortTypes = ALL_TYPES) {
  return {Label, Low, Width, Form, Names, UINT8(N), PortTypes};
}

// Register value 0x0142 gives version 2, type 4 (root port) and slot implemented 1. The slot line
// is shown only for the two types that can have a slot below them.
constexpr PCIE_FIELD PcieShowCapabilitiesReg[] = {
    {u"  Capability Version(3:0):          %E0x%04x%N\r\n", 0, 4},
    {u"  Device/PortType(7:4):             %E%s%N\r\n", 4, 4, FORM_PORT_TYPE},
    {u"  Slot Implemented(8):              %E%d%N\r\n", 8, 1, FORM_VALUE, nullptr, 0,
     Types({PCIE_ROOT_PORT, PCIE_SWITCH_DOWNSTREAM})},
    {u"  Interrupt Message Number(13:9):   %E0x%05x%N\r\n", 9, 5},
};

// For an endpoint, 0x00008FC2 shows a 512-byte payload, a 5-bit tag, no limit for both latencies,
// and role-based reporting 1. The captured power limit appears only for upstream switch ports, the
// latencies and function reset only for endpoints.
constexpr PCIE_FIELD PcieShowDeviceCapReg[] = {
    {u"  Max_Payload_Size Supported(2:0):          ", 0, 3, FORM_PAYLOAD},
    {u"  Phantom Functions Supported(4:3):         %E%d%N\r\n", 3, 2},
    {u"  Extended Tag Field Supported(5):          %E%d-bit Tag field supported%N\r\n", 5, 1, FORM_TAG_BITS},
    {u"  Endpoint L0s Acceptable Latency(8:6):     ", 6, 3, FORM_L0S_ACCEPT, nullptr, 0, ENDPOINTS},
    {u"  Endpoint L1 Acceptable Latency(11:9):     ", 9, 3, FORM_L1_ACCEPT, nullptr, 0, ENDPOINTS},
    {u"  Role-based Error Reporting(15):           %E%d%N\r\n", 15, 1},
    {u"  Captured Slot Power Limit Value(25:18):   %E0x%02x%N\r\n", 18, 8, FORM_VALUE, nullptr, 0,
     Types({PCIE_SWITCH_UPSTREAM})},
    Named(u"  Captured Slot Power Limit Scale(27:26):   %E%s%N\r\n", 26, 2, POWER_SCALES, FORM_NAME,
          Types({PCIE_SWITCH_UPSTREAM})),
    {u"  Function Level Reset Capability(28):      %E%d%N\r\n", 28, 1, FORM_VALUE, nullptr, 0, ENDPOINTS},
};

// Payload and read request size use the same encoding and so the same form: 0x2810 shows a payload
// of 128 bytes, a read request of 512 bytes, and relaxed ordering and no-snoop enabled.
constexpr PCIE_FIELD PcieShowDeviceControlReg[] = {
    {u"  Correctable Error Reporting Enable(0):    %E%d%N\r\n", 0, 1},
    {u"  Non-Fatal Error Reporting Enable(1):      %E%d%N\r\n", 1, 1},
    {u"  Fatal Error Reporting Enable(2):          %E%d%N\r\n", 2, 1},
    {u"  Unsupported Request Reporting Enable(3):  %E%d%N\r\n", 3, 1},
    {u"  Enable Relaxed Ordering(4):               %E%d%N\r\n", 4, 1},
    {u"  Max_Payload_Size(7:5):                    ", 5, 3, FORM_PAYLOAD},
    {u"  Extended Tag Field Enable(8):             %E%d%N\r\n", 8, 1},
    {u"  Phantom Functions Enable(9):              %E%d%N\r\n", 9, 1},
    {u"  Auxiliary (AUX) Power PM Enable(10):      %E%d%N\r\n", 10, 1},
    {u"  Enable No Snoop(11):                      %E%d%N\r\n", 11, 1},
    {u"  Max_Read_Request_Size(14:12):             ", 12, 3, FORM_PAYLOAD},
    {u"  Bridge Configuration Retry Enable(15):  %E%d%N\r\n", 15, 1, FORM_VALUE, nullptr, 0,
     Types({PCIE_TO_PCI_BRIDGE})},
};

// Single flags, shown for every port type: 0x0009 reports a correctable error and an unsupported
// request.
constexpr PCIE_FIELD PcieShowDeviceStatusReg[] = {
    {u"  Correctable Error Detected(0):            %E%d%N\r\n", 0, 1},
    {u"  Non-Fatal Error Detected(1):              %E%d%N\r\n", 1, 1},
    {u"  Fatal Error Detected(2):                  %E%d%N\r\n", 2, 1},
    {u"  Unsupported Request Detected(3):          %E%d%N\r\n", 3, 1},
    {u"  AUX Power Detected(4):                    %E%d%N\r\n", 4, 1},
    {u"  Transactions Pending(5):                  %E%d%N\r\n", 5, 1},
};

// 0x00000D03 decodes to 8.0 GT/s, x16, and L0s and L1 supported, with both exit latencies in their
// lowest class.
constexpr PCIE_FIELD PcieShowLinkCapReg[] = {
    Named(u"  Maximum Link Speed(3:0):                            %E%s%N\r\n", 0, 4, LINK_SPEEDS),
    {u"  Maximum Link Width(9:4):                            %Ex%d%N\r\n", 4, 6},
    Named(u"  Active State Power Management Support(11:10):       %E%s Supported%N\r\n", 10, 2, ASPM_SUPPORT),
    Named(u"  L0s Exit Latency(14:12):                            %E%s%N\r\n", 12, 3, L0S_LATENCIES),
    Named(u"  L1 Exit Latency(17:15):                             %E%s%N\r\n", 15, 3, L1_LATENCIES),
    {u"  Clock Power Management(18):                         %E%d%N\r\n", 18, 1},
    {u"  Surprise Down Error Reporting Capable(19):          %E%d%N\r\n", 19, 1},
    {u"  Data Link Layer Link Active Reporting Capable(20):  %E%d%N\r\n", 20, 1},
    {u"  Link Bandwidth Notification Capability(21):         %E%d%N\r\n", 21, 1},
    {u"  Port Number(31:24):                                 %E0x%02x%N\r\n", 24, 8},
};

// The two restricted lines state the types to leave out, by masking them from ALL_TYPES: without
// both switch port types the mask is 0xFF9F. Types without an enumerator therefore still show
// these lines.
constexpr PCIE_FIELD PcieShowLinkControlReg[] = {
    Named(u"  Active State Power Management Control(1:0):         %E%s%N\r\n", 0, 2, ASPM_CONTROLS),
    {u"  Read Completion Boundary (RCB)(3):                  %E%d byte%N\r\n", 3, 1, FORM_RCB, nullptr, 0,
     UINT16(ALL_TYPES & ~Types({PCIE_SWITCH_UPSTREAM, PCIE_SWITCH_DOWNSTREAM}))},
    {u"  Link Disable(4):                                    %E%d%N\r\n", 4, 1, FORM_VALUE, nullptr, 0,
     UINT16(ALL_TYPES & ~Types({PCIE_ENDPOINT, PCIE_LEGACY_ENDPOINT, PCIE_SWITCH_UPSTREAM, PCIE_TO_PCI_BRIDGE,
                                PCIE_INTEGRATED_ENDPOINT}))},
    {u"  Common Clock Configuration(6):                      %E%d%N\r\n", 6, 1},
    {u"  Extended Synch(7):                                  %E%d%N\r\n", 7, 1},
    {u"  Enable Clock Power Management(8):                   %E%d%N\r\n", 8, 1},
    {u"  Hardware Autonomous Width Disable(9):               %E%d%N\r\n", 9, 1},
    {u"  Link Bandwidth Management Interrupt Enable(10):     %E%d%N\r\n", 10, 1},
    {u"  Link Autonomous Bandwidth Interrupt Enable(11):     %E%d%N\r\n", 11, 1},
};

// 0x1103 reads as 8.0 GT/s, x16 and slot clock configuration 1. Speed and width sit at the same
// bits as in the link capabilities, so the two printouts can be compared directly.
constexpr PCIE_FIELD PcieShowLinkStatusReg[] = {
    Named(u"  Current Link Speed(3:0):                            %E%s%N\r\n", 0, 4, CURRENT_SPEEDS),
    {u"  Negotiated Link Width(9:4):                         %Ex%d%N\r\n", 4, 6},
    {u"  Link Training(11):                                  %E%d%N\r\n", 11, 1},
    {u"  Slot Clock Configuration(12):                       %E%d%N\r\n", 12, 1},
    {u"  Data Link Layer Link Active(13):                    %E%d%N\r\n", 13, 1},
    {u"  Link Bandwidth Management Status(14):               %E%d%N\r\n", 14, 1},
    {u"  Link Autonomous Bandwidth Status(15):               %E%d%N\r\n", 15, 1},
};

// Limit value and scale are printed separately: 0x00080C80 shows value 0x19 with scale 1.0x, which
// means 25 watts, in physical slot 1.
constexpr PCIE_FIELD PcieShowSlotCapReg[] = {
    {u"  Attention Button Present(0):                        %E%d%N\r\n", 0, 1},
    {u"  Power Controller Present(1):                        %E%d%N\r\n", 1, 1},
    {u"  MRL Sensor Present(2):                              %E%d%N\r\n", 2, 1},
    {u"  Attention Indicator Present(3):                     %E%d%N\r\n", 3, 1},
    {u"  Power Indicator Present(4):                         %E%d%N\r\n", 4, 1},
    {u"  Hot-Plug Surprise(5):                               %E%d%N\r\n", 5, 1},
    {u"  Hot-Plug Capable(6):                                %E%d%N\r\n", 6, 1},
    {u"  Slot Power Limit Value(14:7):                       %E0x%02x%N\r\n", 7, 8},
    Named(u"  Slot Power Limit Scale(16:15):                      %E%s%N\r\n", 15, 2, POWER_SCALES),
    {u"  Electromechanical Interlock Present(17):            %E%d%N\r\n", 17, 1},
    {u"  No Command Completed Support(18):                   %E%d%N\r\n", 18, 1},
    {u"  Physical Slot Number(31:19):                        %E%d%N\r\n", 19, 13},
};

// The indicator fields share one list, and the power controller bit is inverted: 0x04C0 shows the
// attention indicator Off, the power indicator Reserved and Power Off.
constexpr PCIE_FIELD PcieShowSlotControlReg[] = {
    {u"  Attention Button Pressed Enable(0):                 %E%d%N\r\n", 0, 1},
    {u"  Power Fault Detected Enable(1):                     %E%d%N\r\n", 1, 1},
    {u"  MRL Sensor Changed Enable(2):                       %E%d%N\r\n", 2, 1},
    {u"  Presence Detect Changed Enable(3):                  %E%d%N\r\n", 3, 1},
    {u"  Command Completed Interrupt Enable(4):              %E%d%N\r\n", 4, 1},
    {u"  Hot-Plug Interrupt Enable(5):                       %E%d%N\r\n", 5, 1},
    Named(u"  Attention Indicator Control(7:6):                   %E%s%N\r\n", 6, 2, INDICATORS),
    Named(u"  Power Indicator Control(9:8):                       %E%s%N\r\n", 8, 2, INDICATORS),
    Named(u"  Power Controller Control(10):                       %EPower ", 10, 1, DISCARD_ON_OFF, FORM_TAIL),
    {u"  Electromechanical Interlock Control(11):            %E%d%N\r\n", 11, 1},
    {u"  Data Link Layer State Changed Enable(12):           %E%d%N\r\n", 12, 1},
};

// Bits 5 to 7 are states and get words, the others are event flags: 0x0048 shows a presence change
// and a card present, with the MRL closed and the interlock disengaged.
constexpr PCIE_FIELD PcieShowSlotStatusReg[] = {
    {u"  Attention Button Pressed(0):           %E%d%N\r\n", 0, 1},
    {u"  Power Fault Detected(1):               %E%d%N\r\n", 1, 1},
    {u"  MRL Sensor Changed(2):                 %E%d%N\r\n", 2, 1},
    {u"  Presence Detect Changed(3):            %E%d%N\r\n", 3, 1},
    {u"  Command Completed(4):                  %E%d%N\r\n", 4, 1},
    Named(u"  MRL Sensor State(5):                   %EMRL ", 5, 1, MRL_STATES, FORM_TAIL),
    Named(u"  Presence Detect State(6):              ", 6, 1, PRESENCE_STATES, FORM_TAIL),
    Named(u"  Electromechanical Interlock Status(7): %EElectromechanical Interlock ", 7, 1, INTERLOCK_STATES,
          FORM_TAIL),
    {u"  Data Link Layer State Changed(8):      %E%d%N\r\n", 8, 1},
};

// Needs no port type masks of its own, because Explained lets root registers through for root
// ports only.
constexpr PCIE_FIELD PcieShowRootControlReg[] = {
    {u"  System Error on Correctable Error Enable(0):  %E%d%N\r\n", 0, 1},
    {u"  System Error on Non-Fatal Error Enable(1):    %E%d%N\r\n", 1, 1},
    {u"  System Error on Fatal Error Enable(2):        %E%d%N\r\n", 2, 1},
    {u"  PME Interrupt Enable(3):                      %E%d%N\r\n", 3, 1},
    {u"  CRS Software Visibility Enable(4):            %E%d%N\r\n", 4, 1},
};

// Belongs to the 16-bit register at offset 1Eh, whose only decoded bit is bit 0.
constexpr PCIE_FIELD PcieShowRootCapReg[] = {
    {u"  CRS Software Visibility(0):                   %E%d%N\r\n", 0, 1},
};

// The requester ID is printed raw, with the bus in the high byte and device and function in the
// low one: 0x00010108 shows 0x0108, that is bus 1, device 1, function 0, with PME status 1.
constexpr PCIE_FIELD PcieShowRootStatusReg[] = {
    {u"  PME Requester ID(15:0):                       %E0x%04x%N\r\n", 0, 16},
    {u"  PME Status(16):                               %E%d%N\r\n", 16, 1},
    {u"  PME Pending(17):                              %E%d%N\r\n", 17, 1},
};

// The one printer of the register explainers, each a table of the register's fields.
void ShowFields(std::span<const PCIE_FIELD> Fields, UINT32 Register, UINT8 PortType) {
  for (const PCIE_FIELD& Field : Fields) {
    // Tests the bit of this port type: for a root port (4), ENDPOINTS 0x0203 >> 4 is 0x20, whose
    // bit 0 is clear, so the line is skipped. PortType must stay below 16.
    if ((Field.PortTypes >> PortType & 1) == 0) continue;
    // Shifts the field down and masks it: bits 7:4 of 0x0142 give 0x14 & 0xF = 4. A full-width
    // field needs its own mask, since shifting a 32-bit one by 32 is undefined.
    const UINT32 Value = (Register >> Field.Low) & (Field.Width == 32 ? ~0u : (1u << Field.Width) - 1);
    // Stays null for a field without a list, so FORM_NAME and FORM_TAIL may only be used with
    // Names set.
    const CHAR16* Name = Field.Names ? Field.Names[Value < Field.NameCount ? Value : 0] : nullptr;
    switch (Field.Form) {
      case FORM_VALUE: ShellLibPrintf(-1, -1, Field.Label, Value); break;
      case FORM_NAME: ShellLibPrintf(-1, -1, Field.Label, Name); break;
      // Does its own lookup because the usual fallback to entry 0 would present an unlisted type,
      // such as 11, as an endpoint.
      case FORM_PORT_TYPE:
        ShellLibPrintf(-1, -1, Field.Label,
                       Value < std::size(PORT_TYPE_NAMES) ? PORT_TYPE_NAMES[Value] : u"Unknown Type");
        break;
      // The name goes in as the format, not as an argument, so that its %N is acted on and ends
      // the highlighting begun by the label or by the name itself.
      case FORM_TAIL:
        ShellLibPrintf(-1, -1, Field.Label);
        ShellLibPrintf(-1, -1, Name);
        break;
      case FORM_PAYLOAD:
        ShellLibPrintf(-1, -1, Field.Label);
        // 0 gives 128 bytes, 2 gives 512 and 5 gives 4096.
        if (Value <= 5)
          ShellLibPrintf(-1, -1, u"%E%d bytes%N\r\n", 128u << Value);
        else
          ShellLibPrintf(-1, -1, u"%EUnknown%N\r\n");
        break;
      case FORM_L0S_ACCEPT:
        ShellLibPrintf(-1, -1, Field.Label);
        // The unit changes in the middle of the scale: 3 is 64 << 3 = 512 ns, 4 starts again at 1
        // us, 6 is 4 us, and 7 means no limit.
        if (Value <= 3)
          ShellLibPrintf(-1, -1, u"%EMaximum of %d ns%N\r\n", 64u << Value);
        else if (Value <= 6)
          ShellLibPrintf(-1, -1, u"%EMaximum of %d us%N\r\n", 1u << (Value - 4));
        else
          ShellLibPrintf(-1, -1, u"%ENo limit%N\r\n");
        break;
      case FORM_L1_ACCEPT:
        ShellLibPrintf(-1, -1, Field.Label);
        // Microseconds throughout: 0 is 1 us, 6 is 64 us, and 7 means no limit.
        if (Value <= 6)
          ShellLibPrintf(-1, -1, u"%EMaximum of %d us%N\r\n", 1u << Value);
        else
          ShellLibPrintf(-1, -1, u"%ENo limit%N\r\n");
        break;
      case FORM_TAG_BITS: ShellLibPrintf(-1, -1, Field.Label, Value ? 8u : 5u); break;
      case FORM_RCB: ShellLibPrintf(-1, -1, Field.Label, Value ? 128u : 64u); break;
    }
  }
}

// Groups registers by the port types for which they have a meaning; Explained holds the rule for
// each group.
enum REGISTER_KIND : UINT8 { KIND_COMMON, KIND_DEVICE, KIND_LINK, KIND_SLOT, KIND_ROOT };

// Ties one register of the capability to its message and its field table.
struct PCIE_EXPLAIN_FIELD {
  EFI_STRING_ID Message;
  // Counted from the start of the capability, not of the configuration space.
  UINT8 Offset;
  UINT8 Size;  // bytes
  // An empty span means the message line with the raw value says it all. The span refers to the
  // static tables above and owns nothing.
  std::span<const PCIE_FIELD> Fields;
  REGISTER_KIND Kind;
};

// Rows are printed in this order. Offset plus Size must stay within PCIE_CAPABILITY_SIZE, since
// the copy is no longer than that; the last row ends exactly there, at 0x20 + 4 = 36.
const PCIE_EXPLAIN_FIELD PCIE_EXPLAIN_FIELD_TABLE[] = {
    {STR_PCIEX_CAPID, 0x00, 1, {}, KIND_COMMON},
    {STR_PCIEX_NEXTCAP_PTR, 0x01, 1, {}, KIND_COMMON},
    {STR_PCIEX_CAP_REGISTER, 0x02, 2, PcieShowCapabilitiesReg, KIND_COMMON},
    {STR_PCIEX_DEVICE_CAP, 0x04, 4, PcieShowDeviceCapReg, KIND_DEVICE},
    {STR_PCIEX_DEVICE_CONTROL, 0x08, 2, PcieShowDeviceControlReg, KIND_DEVICE},
    {STR_PCIEX_DEVICE_STATUS, 0x0A, 2, PcieShowDeviceStatusReg, KIND_DEVICE},
    {STR_PCIEX_LINK_CAPABILITIES, 0x0C, 4, PcieShowLinkCapReg, KIND_LINK},
    {STR_PCIEX_LINK_CONTROL, 0x10, 2, PcieShowLinkControlReg, KIND_LINK},
    {STR_PCIEX_LINK_STATUS, 0x12, 2, PcieShowLinkStatusReg, KIND_LINK},
    {STR_PCIEX_SLOT_CAPABILITIES, 0x14, 4, PcieShowSlotCapReg, KIND_SLOT},
    {STR_PCIEX_SLOT_CONTROL, 0x18, 2, PcieShowSlotControlReg, KIND_SLOT},
    {STR_PCIEX_SLOT_STATUS, 0x1A, 2, PcieShowSlotStatusReg, KIND_SLOT},
    {STR_PCIEX_ROOT_CONTROL, 0x1C, 2, PcieShowRootControlReg, KIND_ROOT},
    {STR_PCIEX_RSVDP, 0x1E, 2, PcieShowRootCapReg, KIND_ROOT},
    {STR_PCIEX_ROOT_STATUS, 0x20, 4, PcieShowRootStatusReg, KIND_ROOT},
};

// Assembles a little-endian number byte by byte, so neither the alignment nor the byte order of
// the machine matters: bytes 42 01 give 0x0142. Size may be at most 4, or the shift would exceed
// the 32-bit value.
UINT32 Load(const UINT8* Bytes, UINTN Size) {
  UINT32 Value = 0;
  for (UINTN At = 0; At < Size; ++At) Value |= UINT32(Bytes[At]) << (8 * At);
  return Value;
}

// Decides only about the field breakdown; the register's raw value is printed in any case.
// Capabilities is the word at offset 2, needed for its slot bit.
bool Explained(REGISTER_KIND Kind, UINT8 PortType, UINT16 Capabilities) {
  switch (Kind) {
    case KIND_COMMON:
    case KIND_DEVICE: return true;
    // These two types sit inside the root complex and have no link to describe.
    case KIND_LINK: return PortType != PCIE_INTEGRATED_ENDPOINT && PortType != PCIE_EVENT_COLLECTOR;
    // Bit 8 is Slot Implemented: a root port with 0x0142 gets its slot registers explained, one
    // with 0x0042 does not.
    case KIND_SLOT: return (PortType == PCIE_ROOT_PORT || PortType == PCIE_SWITCH_DOWNSTREAM) && (Capabilities & 0x100);
    case KIND_ROOT: return PortType == PCIE_ROOT_PORT;
  }
  return false;
}

// Walks the extended capabilities from 100h; an offset met twice ends the walk, so a chain that points back
// cannot loop.
void PcieWalkExtended(const UINT8* Extended, UINT16 Choice, const UINT8* Capability) {
  // One flag for each dword of the extended space, as capabilities start on dword boundaries.
  bool Visited[PCIE_EXTENDED_SIZE / 4] = {};
  for (UINTN Offset = 0x100;;) {
    // Guards every offset before it is used. Below 0x100 the unsigned subtraction would wrap, and
    // the added 4 keeps the whole header inside the buffer. An offset of 0xFFF, as an all-ones
    // header would give, fails the alignment test.
    if (Offset < 0x100 || Offset % 4 || Offset - 0x100 + 4 > PCIE_EXTENDED_SIZE) return;
    const UINTN Slot = (Offset - 0x100) / 4;
    if (Visited[Slot]) return;
    Visited[Slot] = true;
    // Offsets count from the start of the configuration space, while the buffer begins at 100h,
    // hence the subtraction. A header of 0x14810001 holds ID 1 in bits 15:0, version 1 in bits
    // 19:16 and next offset 0x148 in bits 31:20.
    const UINT32 Header = Load(Extended + Offset - 0x100, 4);
    const UINT16 Id = UINT16(Header);
    // An ID or version of zero marks the end or an empty list, so a zeroed header shows nothing.
    if (Id == 0 || (Header >> 16 & 0xF) == 0) return;
    // The walk goes on after a match, so a capability that occurs more than once is shown each
    // time.
    if (Choice == PCIE_EXTENDED_ALL || Choice == Id) PcieShowExtendedCapability(Extended, Offset, Capability);
    const UINTN Next = Header >> 20;
    if (Next == 0) return;
    Offset = Next;
  }
}

}  // namespace

// Address must have a zero register part, because the capability pointer is added to it. Choice 0
// dumps the extended space, PCIE_EXTENDED_ALL explains every extended capability, and any other
// value only the one with that ID. The basic registers are printed first, so they have already
// appeared when EFI_UNSUPPORTED comes back for the extended part.
EFI_STATUS PcieShowCapabilityStructure(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT64 Address,
                                       UINT8 CapabilityPointer, UINT16 Choice) {
  // The copy is read no further than the end of the first 256 bytes; what lies beyond stays zero.
  UINT8 Capability[PCIE_CAPABILITY_SIZE] = {};
  // A pointer of 0x40 leaves 48 dwords, cut to the 9 that the copy holds; a pointer of 0xF0 leaves
  // only 4, so the registers from offset 10h on show as zero.
  UINTN Dwords = (PCI_CONFIG_SIZE - CapabilityPointer) / 4;
  if (Dwords > PCIE_CAPABILITY_SIZE / 4) Dwords = PCIE_CAPABILITY_SIZE / 4;
  // A failed read may have filled part of the copy, so it is cleared and the listing goes on with
  // zeros throughout.
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address + CapabilityPointer, Dwords, Capability)))
    MemZero(Capability, sizeof(Capability));
  // Extracted before the table loop, since every later row depends on the port type and the slot
  // bit.
  const UINT16 Capabilities = UINT16(Load(Capability + 2, 2));
  const UINT8 PortType = Capabilities >> 4 & 0xF;

  ShellLibPrintf(-1, -1, u"\r\nPci Express device capability structure:\r\n");
  for (const PCIE_EXPLAIN_FIELD& Row : PCIE_EXPLAIN_FIELD_TABLE) {
    // A user break counts as success and also skips the extended space.
    if (ShellLibBreakRequested()) return EFI_SUCCESS;
    const UINT32 Value = Load(Capability + Row.Offset, Row.Size);
    // Printed for each row whatever the port type, so the raw value can be seen even where no
    // explanation follows.
    PciSay(Row.Message, UINT32(Row.Offset), Value);
    if (!Row.Fields.empty() && Explained(Row.Kind, PortType, Capabilities)) ShowFields(Row.Fields, Value, PortType);
  }

  // Freed on every return below, including the failed read.
  PoolPtr<UINT8> Extended(static_cast<UINT8*>(PoolAllocZeroed(PCIE_EXTENDED_SIZE)));
  if (!Extended) return EFI_UNSUPPORTED;
  // The address format takes an extended register number in its upper 32 bits and then uses it in
  // place of the low register byte, which is how offsets above FFh are reached. The count is in
  // dwords, hence the division by 4.
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address | PCIE_EXTENDED_REGISTER,
                                     PCIE_EXTENDED_SIZE / 4, Extended.Get())))
    return EFI_UNSUPPORTED;
  if (Choice == 0) {
    ShellLibPrintf(-1, -1, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
    // The dump starts its offsets at 0x100 to match the real register numbers, although the buffer
    // starts at 0.
    Debug1HexDump(2, 0x100, PCIE_EXTENDED_SIZE, Extended.Get());
  } else {
    // The copy of the basic capability goes along because PcieShowExtendedCapability takes it as
    // an argument.
    PcieWalkExtended(Extended.Get(), Choice, Capability);
  }
  return EFI_SUCCESS;
}
