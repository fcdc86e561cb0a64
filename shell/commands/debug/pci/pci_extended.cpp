// Explainers of the PCI Express extended capabilities. The extended space is a 3,840-byte copy: every field is
// tested against it, an explainer ends at the first field outside, and every dump is clipped to it.
#include "debug1_strings.h"
#include "shell/commands/debug/pci/pci.h"

namespace {

// One capability in the copy of the extended space; offsets are from the capability's header.
class EXTENDED_VIEW {
 public:
  EXTENDED_VIEW(const UINT8* Extended, UINTN Header) : Extended_(Extended), Start_(Header - 0x100) {}
  bool Has(UINTN Offset, UINTN Size) const {
    const UINTN Room = PCIE_EXTENDED_SIZE - Start_;
    return Offset <= Room && Size <= Room - Offset;
  }
  UINT64 Get(UINTN Offset, UINTN Size) const {
    UINT64 Value = 0;
    for (UINTN At = 0; At < Size; ++At) Value |= UINT64(Extended_[Start_ + Offset + At]) << (8 * At);
    return Value;
  }
  // Dumps Length bytes from Offset, no further than the end of the copy.
  void Dump(UINTN Indent, UINTN Offset, UINTN Length) const {
    if (Start_ + Offset >= PCIE_EXTENDED_SIZE) return;
    const UINTN Room = PCIE_EXTENDED_SIZE - Start_ - Offset;
    Debug1HexDump(Indent, 0x100 + Start_ + Offset, Length < Room ? Length : Room, Extended_ + Start_ + Offset);
  }

 private:
  const UINT8* Extended_;
  UINTN Start_;
};

// A field of an explainer's message: Size bytes at Offset, then Bits bits from Shift (0 Bits: all of them).
struct EXTENDED_FIELD {
  UINT8 Offset, Size;
  UINT8 Shift = 0, Bits = 0;
};

constexpr UINTN EXTENDED_FIELDS_MAX = 15;

// Prints Message with the fields' values; FALSE, with nothing printed, when a field lies outside the copy.
// Every value goes as a 64-bit argument: the format takes the low half of each for "%x" and the whole for
// "%Lx".
bool ShowFields(const EXTENDED_VIEW& View, EFI_STRING_ID Message, std::span<const EXTENDED_FIELD> Fields,
                UINT64 First = 0, bool WithFirst = false) {
  UINT64 Values[EXTENDED_FIELDS_MAX + 1] = {};
  UINTN Count = 0;
  if (WithFirst) Values[Count++] = First;
  for (const EXTENDED_FIELD& Field : Fields) {
    if (!View.Has(Field.Offset, Field.Size)) return false;
    UINT64 Value = View.Get(Field.Offset, Field.Size) >> Field.Shift;
    if (Field.Bits) Value &= (UINT64(1) << Field.Bits) - 1;
    Values[Count++] = Value;
  }
  const UINT64* V = Values;
  PciSay(Message, V[0], V[1], V[2], V[3], V[4], V[5], V[6], V[7], V[8], V[9], V[10], V[11], V[12], V[13], V[14], V[15]);
  return true;
}

// AER: the correctable source identification lies at 34h, the other at 36h.
constexpr EXTENDED_FIELD AER_FIELDS[] = {{0x04, 4}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 4},
                                         {0x18, 4}, {0x1C, 4}, {0x2C, 4}, {0x30, 4}, {0x36, 2},
                                         {0x34, 2}, {0x38, 4}, {0x3C, 4}, {0x40, 4}, {0x44, 4}};
constexpr EXTENDED_FIELD SERIAL_FIELDS[] = {{0x04, 8}};
constexpr EXTENDED_FIELD POWER_FIELDS[] = {{0x04, 1}, {0x08, 4}, {0x0C, 1, 0, 1}};
constexpr EXTENDED_FIELD LINK_CONTROL_FIELDS[] = {{0x04, 4}, {0x08, 2}, {0x0A, 2}};
constexpr EXTENDED_FIELD EVENT_COLLECTOR_FIELDS[] = {{0x04, 4}};
constexpr EXTENDED_FIELD RCRB_FIELDS[] = {{0x04, 2}, {0x06, 2}, {0x08, 4}, {0x0C, 4}};
constexpr EXTENDED_FIELD VENDOR_FIELDS[] = {{0x04, 4}};
constexpr EXTENDED_FIELD ARI_FIELDS[] = {{0x04, 2}, {0x06, 2}};
constexpr EXTENDED_FIELD MULTICAST_FIELDS[] = {{0x04, 2}, {0x06, 2}, {0x08, 8}, {0x10, 8},
                                               {0x18, 8}, {0x20, 8}, {0x28, 8}};
constexpr EXTENDED_FIELD LTR_FIELDS[] = {{0x04, 2}, {0x06, 2}};
constexpr EXTENDED_FIELD LINK_DECLARATION_FIELDS[] = {{0x04, 4}};
constexpr EXTENDED_FIELD VIRTUAL_CHANNEL_FIELDS[] = {{0x04, 4, 0, 3},  {0x04, 4, 3, 29}, {0x08, 4, 0, 24},
                                                     {0x08, 4, 24, 8}, {0x0C, 2},        {0x0E, 2}};
constexpr EXTENDED_FIELD ACS_FIELDS[] = {{0x04, 2}, {0x06, 2}};
constexpr EXTENDED_FIELD DPA_FIELDS[] = {{0x04, 4}, {0x08, 4}, {0x0C, 2}, {0x0E, 2}};
constexpr EXTENDED_FIELD TPH_FIELDS[] = {{0x04, 4}, {0x08, 4}};
constexpr EXTENDED_FIELD SECONDARY_FIELDS[] = {{0x04, 4}, {0x08, 4}};

void PcieExtShowVirtualChannel(const EXTENDED_VIEW& View) {
  if (!ShowFields(View, STR_PCIEX_VIRTUAL_CHANNEL, VIRTUAL_CHANNEL_FIELDS)) return;
  const auto Count = UINTN(View.Get(0x04, 4) & 7);
  for (UINTN Item = 0; Item < Count; ++Item) {
    const auto At = UINT8(12 * Item);
    const EXTENDED_FIELD ItemFields[] = {
        {UINT8(0x10 + At), 4, 0, 24}, {UINT8(0x10 + At), 4, 24, 8}, {UINT8(0x14 + At), 4}, {UINT8(0x1A + At), 2}};
    if (!ShowFields(View, STR_PCIEX_VIRTUAL_CHANNEL_ITEM, ItemFields, Item + 1, true)) return;
  }
  // No extended channels (the usual case) still has the 28 bytes of the capability's fixed part.
  View.Dump(4, 0, Count == 0 ? 28 : (Count - 1) * 28 + 12);
}

// Each link entry is 16 bytes from 10h; its first dword describes the link.
void PcieExtShowLinkDeclaration(const EXTENDED_VIEW& View) {
  if (!ShowFields(View, STR_PCIEX_LINK_DECLARATION, LINK_DECLARATION_FIELDS)) return;
  const auto Count = UINTN(View.Get(0x04, 4) >> 8 & 0xFF);
  for (UINTN Entry = 0; Entry < Count; ++Entry) {
    const UINTN At = 0x10 + 16 * Entry;
    if (!View.Has(At, 4)) return;
    PciSay(STR_PCIEX_LINK_ENTRY, UINT32(Entry + 1), UINT32(View.Get(At, 4)));
  }
  View.Dump(4, 0, 16 + 16 * Count);
}

void PcieExtShowAcs(const EXTENDED_VIEW& View) {
  if (!ShowFields(View, STR_PCIEX_ACS, ACS_FIELDS)) return;
  const auto Capability = UINT16(View.Get(0x04, 2));
  UINTN Size = 0;
  if (Capability & 0x20) {
    Size = Capability >> 8;
    if (Size == 0) Size = 256;
    for (UINTN Byte = 0; 8 * Byte < Size; ++Byte) {
      if (!View.Has(0x08 + Byte, 1)) return;
      PciSay(STR_PCIEX_ACS_EGRESS, UINT32(Byte + 1), UINT32(View.Get(0x08 + Byte, 1)));
    }
  }
  View.Dump(4, 0, Size / 8 + 11);
}

void PcieExtShowResizableBar(const EXTENDED_VIEW& View) {
  if (!View.Has(0x08, 2)) return;
  const auto Count = UINTN(View.Get(0x08, 2) >> 5 & 7);
  for (UINTN Bar = 0; Bar < Count; ++Bar) {
    const EXTENDED_FIELD BarFields[] = {{UINT8(0x04 + 8 * Bar), 4}, {UINT8(0x08 + 8 * Bar), 2}};
    if (!ShowFields(View, STR_PCIEX_RESIZABLE_BAR, BarFields, Bar + 1, true)) return;
  }
  View.Dump(4, 0, Count * 8);
}

// The highest substate is in bits 4:0 of the capability register.
void PcieExtShowDpa(const EXTENDED_VIEW& View) {
  if (!ShowFields(View, STR_PCIEX_DPA, DPA_FIELDS)) return;
  const auto Last = UINTN(View.Get(0x04, 4) & 0x1F);
  for (UINTN Substate = 0; Substate <= Last; ++Substate) {
    if (!View.Has(0x10 + Substate, 1)) return;
    PciSay(STR_PCIEX_DPA_ALLOCATION, UINT32(Substate + 1), UINT32(View.Get(0x10 + Substate, 1)));
  }
  View.Dump(4, 0, Last + 19);
}

void PcieExtShowTph(const EXTENDED_VIEW& View) {
  if (!ShowFields(View, STR_PCIEX_TPH, TPH_FIELDS)) return;
  const auto Entries = UINTN(View.Get(0x04, 4) >> 16 & 0x7FF);
  View.Dump(8, 0x0C, 2 * Entries);
  View.Dump(4, 0, 2 * (Entries + 8) - 2);
}

void PcieExtShowSecondaryPcie(const EXTENDED_VIEW& View, const UINT8* PcieCapability) {
  if (!ShowFields(View, STR_PCIEX_SECONDARY, SECONDARY_FIELDS)) return;
  const UINTN Width = (UINTN(PcieCapability[0x0C]) | UINTN(PcieCapability[0x0D]) << 8) >> 4 & 0x3F;
  View.Dump(8, 0x0C, Width);
  View.Dump(4, 0, Width + 12);
}

// The capabilities whose message holds all their fields, and their dump lengths.
struct SIMPLE_EXPLAINER {
  UINT16 Id;
  EFI_STRING_ID Message;
  std::span<const EXTENDED_FIELD> Fields;
  UINTN DumpLength;  // 0: the vendor-specific length in bits 31:20 of the dword at 04h
};

constexpr SIMPLE_EXPLAINER PcieExtShowAer = {0x01, STR_PCIEX_AER, AER_FIELDS, 72};
constexpr SIMPLE_EXPLAINER PcieExtShowSerialNumber = {0x03, STR_PCIEX_SERIAL_NUMBER, SERIAL_FIELDS, 16};
constexpr SIMPLE_EXPLAINER PcieExtShowPowerBudgeting = {0x04, STR_PCIEX_POWER_BUDGETING, POWER_FIELDS, 16};
constexpr SIMPLE_EXPLAINER PcieExtShowRootComplexLinkControl = {0x06, STR_PCIEX_LINK_CONTROL_CAP, LINK_CONTROL_FIELDS,
                                                                12};
constexpr SIMPLE_EXPLAINER PcieExtShowEventCollector = {0x07, STR_PCIEX_EVENT_COLLECTOR, EVENT_COLLECTOR_FIELDS, 8};
constexpr SIMPLE_EXPLAINER PcieExtShowRcrb = {0x0A, STR_PCIEX_RCRB, RCRB_FIELDS, 20};
constexpr SIMPLE_EXPLAINER PcieExtShowVendorSpecific = {0x0B, STR_PCIEX_VENDOR_SPECIFIC, VENDOR_FIELDS, 0};
constexpr SIMPLE_EXPLAINER PcieExtShowAri = {0x0E, STR_PCIEX_ARI, ARI_FIELDS, 8};
constexpr SIMPLE_EXPLAINER PcieExtShowMulticast = {0x12, STR_PCIEX_MULTICAST, MULTICAST_FIELDS, 48};
constexpr SIMPLE_EXPLAINER PcieExtShowLtr = {0x18, STR_PCIEX_LTR, LTR_FIELDS, 8};
constexpr const SIMPLE_EXPLAINER* SIMPLE_EXPLAINERS[] = {&PcieExtShowAer,
                                                         &PcieExtShowSerialNumber,
                                                         &PcieExtShowPowerBudgeting,
                                                         &PcieExtShowRootComplexLinkControl,
                                                         &PcieExtShowEventCollector,
                                                         &PcieExtShowRcrb,
                                                         &PcieExtShowVendorSpecific,
                                                         &PcieExtShowAri,
                                                         &PcieExtShowMulticast,
                                                         &PcieExtShowLtr};

}  // namespace

void PcieShowExtendedCapability(const UINT8* Extended, UINTN Header, const UINT8* PcieCapability) {
  const EXTENDED_VIEW View(Extended, Header);
  const auto Id = UINT16(View.Get(0, 2));
  for (const SIMPLE_EXPLAINER* Row : SIMPLE_EXPLAINERS) {
    const SIMPLE_EXPLAINER& Explainer = *Row;
    if (Explainer.Id != Id) continue;
    if (ShowFields(View, Explainer.Message, Explainer.Fields))
      View.Dump(4, 0, Explainer.DumpLength ? Explainer.DumpLength : UINTN(View.Get(0x04, 4) >> 20));
    return;
  }
  switch (Id) {
    case 0x02:
    case 0x08: PcieExtShowVirtualChannel(View); return;
    case 0x05: PcieExtShowLinkDeclaration(View); return;
    case 0x0D: PcieExtShowAcs(View); return;
    case 0x15: PcieExtShowResizableBar(View); return;
    case 0x16: PcieExtShowDpa(View); return;
    case 0x17: PcieExtShowTph(View); return;
    case 0x19: PcieExtShowSecondaryPcie(View, PcieCapability); return;
    default:
      ShellLibPrintf(-1, -1, u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n",
                     UINT32(Id));
  }
}
