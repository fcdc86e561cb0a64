// The names of PCI class codes: base class, sub-class and programming interface, as a three-level tree.
#include "shell/commands/debug/pci/pci.h"

namespace {

struct PCI_CLASS_NAME_NODE {
  UINT8 Code;
  const CHAR16* Name;  // NULL ends a table
  const PCI_CLASS_NAME_NODE* Next;
};

constexpr PCI_CLASS_NAME_NODE END = {0, nullptr, nullptr};

// Sub-classes without programming interfaces of their own.
constexpr PCI_CLASS_NAME_NODE NO_INTERFACE[] = {{0x00, u"", nullptr}, END};

constexpr PCI_CLASS_NAME_NODE SCSI_INTERFACES[] = {{0x00, u"SCSI controller", nullptr},
                                                   {0x11, u"SCSI storage device SOP/PQI", nullptr},
                                                   {0x12, u"SCSI controller SOP/PQI", nullptr},
                                                   {0x13, u"SCSI storage device and controller SOP/PQI", nullptr},
                                                   {0x21, u"SCSI storage device SOP/NVMe", nullptr},
                                                   END};

// IDE interfaces are named from their operating-mode (OM) and programming-interface (PI) bits.
constexpr PCI_CLASS_NAME_NODE IDE_INTERFACES[] = {{0x00, u"", nullptr},
                                                  {0x01, u"OM-primary", nullptr},
                                                  {0x02, u"PI-primary", nullptr},
                                                  {0x03, u"OM/PI-primary", nullptr},
                                                  {0x04, u"OM-secondary", nullptr},
                                                  {0x05, u"OM-primary, OM-secondary", nullptr},
                                                  {0x06, u"PI-primary, OM-secondary", nullptr},
                                                  {0x07, u"OM/PI-primary, OM-secondary", nullptr},
                                                  {0x08, u"PI-secondary", nullptr},
                                                  {0x09, u"OM-primary, PI-secondary", nullptr},
                                                  {0x0A, u"PI-primary, PI-secondary", nullptr},
                                                  {0x0B, u"OM/PI-primary, PI-secondary", nullptr},
                                                  {0x0C, u"OM/PI-secondary", nullptr},
                                                  {0x0D, u"OM-primary, OM/PI-secondary", nullptr},
                                                  {0x0E, u"PI-primary, OM/PI-secondary", nullptr},
                                                  {0x0F, u"OM/PI-primary, OM/PI-secondary", nullptr},
                                                  {0x80, u"Master", nullptr},
                                                  {0x81, u"Master, OM-primary", nullptr},
                                                  {0x82, u"Master, PI-primary", nullptr},
                                                  {0x83, u"Master, OM/PI-primary", nullptr},
                                                  {0x84, u"Master, OM-secondary", nullptr},
                                                  {0x85, u"Master, OM-primary, OM-secondary", nullptr},
                                                  {0x86, u"Master, PI-primary, OM-secondary", nullptr},
                                                  {0x87, u"Master, OM/PI-primary, OM-secondary", nullptr},
                                                  {0x88, u"Master, PI-secondary", nullptr},
                                                  {0x89, u"Master, OM-primary, PI-secondary", nullptr},
                                                  {0x8A, u"Master, PI-primary, PI-secondary", nullptr},
                                                  {0x8B, u"Master, OM/PI-primary, PI-secondary", nullptr},
                                                  {0x8C, u"Master, OM/PI-secondary", nullptr},
                                                  {0x8D, u"Master, OM-primary, OM/PI-secondary", nullptr},
                                                  {0x8E, u"Master, PI-primary, OM/PI-secondary", nullptr},
                                                  {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", nullptr},
                                                  END};
constexpr PCI_CLASS_NAME_NODE ADMA_INTERFACES[] = {
    {0x20, u"Single stepping", nullptr}, {0x30, u"Continuous operation", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE SATA_INTERFACES[] = {
    {0x00, u"Vendor specific", nullptr}, {0x01, u"AHCI", nullptr}, {0x02, u"Serial Storage Bus", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE SAS_INTERFACES[] = {{0x00, u"", nullptr}, {0x01, u"Serial Storage Bus", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE NVM_INTERFACES[] = {
    {0x00, u"", nullptr}, {0x01, u"NVMHCI", nullptr}, {0x02, u"NVM Express", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE UFS_INTERFACES[] = {{0x00, u"Vendor specific", nullptr}, {0x01, u"UFSHCI", nullptr}, END};

constexpr PCI_CLASS_NAME_NODE MASS_STORAGE[] = {{0x00, u"SCSI", SCSI_INTERFACES},
                                                {0x01, u"IDE controller", IDE_INTERFACES},
                                                {0x02, u"Floppy disk controller", NO_INTERFACE},
                                                {0x03, u"IPI controller", NO_INTERFACE},
                                                {0x04, u"RAID controller", NO_INTERFACE},
                                                {0x05, u"ATA controller with ADMA interface", ADMA_INTERFACES},
                                                {0x06, u"Serial ATA controller", SATA_INTERFACES},
                                                {0x07, u"Serial Attached SCSI (SAS) controller", SAS_INTERFACES},
                                                {0x08, u"Non-volatile memory subsystem", NVM_INTERFACES},
                                                {0x09, u"Universal Flash Storage (UFS) controller", UFS_INTERFACES},
                                                {0x80, u"Other mass storage controller", NO_INTERFACE},
                                                END};

constexpr PCI_CLASS_NAME_NODE NETWORK[] = {{0x00, u"Ethernet controller", NO_INTERFACE},
                                           {0x01, u"Token ring controller", NO_INTERFACE},
                                           {0x02, u"FDDI controller", NO_INTERFACE},
                                           {0x03, u"ATM controller", NO_INTERFACE},
                                           {0x04, u"ISDN controller", NO_INTERFACE},
                                           {0x05, u"WorldFip controller", NO_INTERFACE},
                                           {0x06, u"PICMG 2.14 Multi Computing", NO_INTERFACE},
                                           {0x07, u"InfiniBand controller", NO_INTERFACE},
                                           {0x80, u"Other network controller", NO_INTERFACE},
                                           END};

constexpr PCI_CLASS_NAME_NODE VGA_INTERFACES[] = {
    {0x00, u"VGA compatible", nullptr}, {0x01, u"8514 compatible", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE DISPLAY[] = {{0x00, u"VGA/8514 controller", VGA_INTERFACES},
                                           {0x01, u"XGA controller", NO_INTERFACE},
                                           {0x02, u"3D controller", NO_INTERFACE},
                                           {0x80, u"Other display controller", NO_INTERFACE},
                                           END};

constexpr PCI_CLASS_NAME_NODE MULTIMEDIA[] = {{0x00, u"Video device", NO_INTERFACE},
                                              {0x01, u"Audio device", NO_INTERFACE},
                                              {0x02, u"Computer Telephony device", NO_INTERFACE},
                                              {0x03, u"Mixed mode device", NO_INTERFACE},
                                              {0x80, u"Other multimedia device", NO_INTERFACE},
                                              END};

constexpr PCI_CLASS_NAME_NODE MEMORY[] = {{0x00, u"RAM memory controller", NO_INTERFACE},
                                          {0x01, u"Flash memory controller", NO_INTERFACE},
                                          {0x80, u"Other memory controller", NO_INTERFACE},
                                          END};

constexpr PCI_CLASS_NAME_NODE P2P_INTERFACES[] = {{0x00, u"", nullptr}, {0x01, u"Subtractive decode", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE SEMI_TRANSPARENT_INTERFACES[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", nullptr},
    {0x80, u"Secondary PCI bus side facing the system host processor", nullptr},
    END};
constexpr PCI_CLASS_NAME_NODE ADVANCED_SWITCHING_INTERFACES[] = {
    {0x00, u"Custom", nullptr}, {0x01, u"ASI-SIG Defined Portal", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE BRIDGE[] = {
    {0x00, u"Host/PCI bridge", NO_INTERFACE},
    {0x01, u"PCI/ISA bridge", NO_INTERFACE},
    {0x02, u"PCI/EISA bridge", NO_INTERFACE},
    {0x03, u"PCI/Micro Channel bridge", NO_INTERFACE},
    {0x04, u"PCI/PCI bridge", P2P_INTERFACES},
    {0x05, u"PCI/PCMCIA bridge", NO_INTERFACE},
    {0x06, u"NuBus bridge", NO_INTERFACE},
    {0x07, u"CardBus bridge", NO_INTERFACE},
    {0x08, u"RACEway bridge", NO_INTERFACE},
    {0x09, u"Semi-transparent PCI/PCI bridge", SEMI_TRANSPARENT_INTERFACES},
    {0x0A, u"InfiniBand/PCI host bridge", NO_INTERFACE},
    {0x0B, u"Advanced Switching to PCI host bridge", ADVANCED_SWITCHING_INTERFACES},
    {0x80, u"Other bridge type", NO_INTERFACE},
    END};

constexpr PCI_CLASS_NAME_NODE SERIAL_INTERFACES[] = {
    {0x00, u"Generic XT-compatible", nullptr}, {0x01, u"16450-compatible", nullptr},
    {0x02, u"16550-compatible", nullptr},      {0x03, u"16650-compatible", nullptr},
    {0x04, u"16750-compatible", nullptr},      {0x05, u"16850-compatible", nullptr},
    {0x06, u"16950-compatible", nullptr},      END};
constexpr PCI_CLASS_NAME_NODE PARALLEL_INTERFACES[] = {{0x00, u"Parallel port", nullptr},
                                                       {0x01, u"Bi-directional parallel port", nullptr},
                                                       {0x02, u"ECP 1.X compliant parallel port", nullptr},
                                                       {0x03, u"IEEE1284 controller", nullptr},
                                                       {0xFE, u"IEEE1284 target device", nullptr},
                                                       END};
constexpr PCI_CLASS_NAME_NODE MODEM_INTERFACES[] = {
    {0x00, u"Generic modem", nullptr},
    {0x01, u"Hayes compatible modem, 16450-compatible interface", nullptr},
    {0x02, u"Hayes compatible modem, 16550-compatible interface", nullptr},
    {0x03, u"Hayes compatible modem, 16650-compatible interface", nullptr},
    {0x04, u"Hayes compatible modem, 16750-compatible interface", nullptr},
    END};
constexpr PCI_CLASS_NAME_NODE COMMUNICATION[] = {
    {0x00, u"Serial controller", SERIAL_INTERFACES},         {0x01, u"Parallel port", PARALLEL_INTERFACES},
    {0x02, u"Multiport serial controller", NO_INTERFACE},    {0x03, u"Modem", MODEM_INTERFACES},
    {0x04, u"GPIB (IEEE 488.1/2) controller", NO_INTERFACE}, {0x05, u"Smart Card", NO_INTERFACE},
    {0x80, u"Other communications device", NO_INTERFACE},    END};

constexpr PCI_CLASS_NAME_NODE PIC_INTERFACES[] = {{0x00, u"Generic 8259 PIC", nullptr},
                                                  {0x01, u"ISA PIC", nullptr},
                                                  {0x02, u"EISA PIC", nullptr},
                                                  {0x10, u"IO APIC interrupt controller", nullptr},
                                                  {0x20, u"IO(x) APIC interrupt controller", nullptr},
                                                  END};
constexpr PCI_CLASS_NAME_NODE DMA_INTERFACES[] = {{0x00, u"Generic 8237 DMA controller", nullptr},
                                                  {0x01, u"ISA DMA controller", nullptr},
                                                  {0x02, u"EISA DMA controller", nullptr},
                                                  END};
constexpr PCI_CLASS_NAME_NODE TIMER_INTERFACES[] = {{0x00, u"Generic 8254 system timer", nullptr},
                                                    {0x01, u"ISA system timer", nullptr},
                                                    {0x02, u"EISA system timers", nullptr},
                                                    END};
constexpr PCI_CLASS_NAME_NODE RTC_INTERFACES[] = {{0x00, u"Generic RTC controller", nullptr},
                                                  {0x01, u"ISA RTC controller", nullptr},
                                                  {0x02, u"EISA RTC controller", nullptr},
                                                  END};
constexpr PCI_CLASS_NAME_NODE SYSTEM_PERIPHERALS[] = {{0x00, u"Interrupt controller", PIC_INTERFACES},
                                                      {0x01, u"DMA controller", DMA_INTERFACES},
                                                      {0x02, u"System timer", TIMER_INTERFACES},
                                                      {0x03, u"RTC controller", RTC_INTERFACES},
                                                      {0x04, u"Generic PCI Hot-Plug controller", NO_INTERFACE},
                                                      {0x05, u"SD Host controller", NO_INTERFACE},
                                                      {0x06, u"IOMMU", NO_INTERFACE},
                                                      {0x07, u"Root Complex Event Collector", NO_INTERFACE},
                                                      {0x80, u"Other system peripheral", NO_INTERFACE},
                                                      END};

constexpr PCI_CLASS_NAME_NODE GAMEPORT_INTERFACES[] = {{0x00, u"Generic", nullptr}, {0x10, u"", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE INPUT[] = {{0x00, u"Keyboard controller", NO_INTERFACE},
                                         {0x01, u"Digitizer (pen)", NO_INTERFACE},
                                         {0x02, u"Mouse controller", NO_INTERFACE},
                                         {0x03, u"Scanner controller", NO_INTERFACE},
                                         {0x04, u"Gameport controller", GAMEPORT_INTERFACES},
                                         {0x80, u"Other input controller", NO_INTERFACE},
                                         END};

constexpr PCI_CLASS_NAME_NODE DOCKING[] = {
    {0x00, u"Generic docking station", NO_INTERFACE}, {0x80, u"Other type of docking station", NO_INTERFACE}, END};

constexpr PCI_CLASS_NAME_NODE PROCESSORS[] = {{0x00, u"386", NO_INTERFACE},
                                              {0x01, u"486", NO_INTERFACE},
                                              {0x02, u"Pentium", NO_INTERFACE},
                                              {0x10, u"Alpha", NO_INTERFACE},
                                              {0x20, u"PowerPC", NO_INTERFACE},
                                              {0x30, u"MIPS", NO_INTERFACE},
                                              {0x40, u"Co-processor", NO_INTERFACE},
                                              {0x80, u"Other processor", NO_INTERFACE},
                                              END};

constexpr PCI_CLASS_NAME_NODE IEEE1394_INTERFACES[] = {
    {0x00, u"IEEE 1394", nullptr}, {0x10, u"IEEE 1394 OpenHCI", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE USB_INTERFACES[] = {{0x00, u"UHCI", nullptr},
                                                  {0x10, u"OHCI", nullptr},
                                                  {0x20, u"EHCI", nullptr},
                                                  {0x30, u"xHCI", nullptr},
                                                  {0x80, u"No specific programming interface", nullptr},
                                                  {0xFE, u"USB device (not host controller)", nullptr},
                                                  END};
constexpr PCI_CLASS_NAME_NODE IPMI_INTERFACES[] = {
    {0x00, u"SMIC", nullptr}, {0x01, u"Keyboard Controller Style", nullptr}, {0x02, u"Block Transfer", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE SERIAL_BUS[] = {{0x00, u"IEEE 1394", IEEE1394_INTERFACES},
                                              {0x01, u"ACCESS.bus", NO_INTERFACE},
                                              {0x02, u"SSA", NO_INTERFACE},
                                              {0x03, u"USB", USB_INTERFACES},
                                              {0x04, u"Fibre Channel", NO_INTERFACE},
                                              {0x05, u"System Management Bus", NO_INTERFACE},
                                              {0x06, u"InfiniBand", NO_INTERFACE},
                                              {0x07, u"IPMI", IPMI_INTERFACES},
                                              {0x08, u"SERCOS Interface Standard", NO_INTERFACE},
                                              {0x09, u"CANbus", NO_INTERFACE},
                                              {0x80, u"Other bus type", NO_INTERFACE},
                                              END};

constexpr PCI_CLASS_NAME_NODE IR_INTERFACES[] = {
    {0x00, u"Consumer IR controller", nullptr}, {0x10, u"UWB Radio controller", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE WIRELESS[] = {{0x00, u"iRDA compatible controller", NO_INTERFACE},
                                            {0x01, u"", IR_INTERFACES},
                                            {0x10, u"RF controller", NO_INTERFACE},
                                            {0x11, u"Bluetooth", NO_INTERFACE},
                                            {0x12, u"Broadband", NO_INTERFACE},
                                            {0x20, u"Ethernet (802.11a - 5 GHz)", NO_INTERFACE},
                                            {0x21, u"Ethernet (802.11b - 2.4 GHz)", NO_INTERFACE},
                                            {0x80, u"Other type of wireless controller", NO_INTERFACE},
                                            END};

constexpr PCI_CLASS_NAME_NODE I2O_INTERFACES[] = {
    {0x00, u"Message FIFO at offset 40h", nullptr}, {0x01, u"", nullptr}, END};
constexpr PCI_CLASS_NAME_NODE INTELLIGENT_IO[] = {{0x00, u"I2O Architecture", I2O_INTERFACES}, END};

constexpr PCI_CLASS_NAME_NODE SATELLITE[] = {{0x01, u"TV", NO_INTERFACE},
                                             {0x02, u"Audio", NO_INTERFACE},
                                             {0x03, u"Voice", NO_INTERFACE},
                                             {0x04, u"Data", NO_INTERFACE},
                                             {0x80, u"Other satellite communication controller", NO_INTERFACE},
                                             END};

constexpr PCI_CLASS_NAME_NODE ENCRYPTION[] = {{0x00, u"Network and computing Encrypt/Decrypt", NO_INTERFACE},
                                              {0x10, u"Entertainment Encrypt/Decrypt", NO_INTERFACE},
                                              {0x80, u"Other Encrypt/Decrypt", NO_INTERFACE},
                                              END};

constexpr PCI_CLASS_NAME_NODE SIGNAL_PROCESSING[] = {
    {0x00, u"DPIO modules", NO_INTERFACE},
    {0x01, u"Performance Counters", NO_INTERFACE},
    {0x10, u"Communications synchronization plus time and frequency test/measurement", NO_INTERFACE},
    {0x20, u"Management card", NO_INTERFACE},
    {0x80, u"Other DAQ & SP controllers", NO_INTERFACE},
    END};

constexpr PCI_CLASS_NAME_NODE ACCELERATORS[] = {{0x00, u"Processing Accelerator", NO_INTERFACE}, END};
constexpr PCI_CLASS_NAME_NODE INSTRUMENTATION[] = {{0x00, u"Non-Essential Instrumentation Function", NO_INTERFACE},
                                                   END};
constexpr PCI_CLASS_NAME_NODE UNDEFINED_CLASS[] = {{0x00, u"", NO_INTERFACE}, END};

constexpr PCI_CLASS_NAME_NODE PCI_CLASS_NAMES_ROOT[] = {
    {0x00, u"Pre 2.0 device", NO_INTERFACE},
    {0x01, u"Mass Storage Controller", MASS_STORAGE},
    {0x02, u"Network Controller", NETWORK},
    {0x03, u"Display Controller", DISPLAY},
    {0x04, u"Multimedia Device", MULTIMEDIA},
    {0x05, u"Memory Controller", MEMORY},
    {0x06, u"Bridge Device", BRIDGE},
    {0x07, u"Simple Communications Controllers", COMMUNICATION},
    {0x08, u"Base System Peripherals", SYSTEM_PERIPHERALS},
    {0x09, u"Input Devices", INPUT},
    {0x0A, u"Docking Stations", DOCKING},
    {0x0B, u"Processors", PROCESSORS},
    {0x0C, u"Serial Bus Controllers", SERIAL_BUS},
    {0x0D, u"Wireless Controllers", WIRELESS},
    {0x0E, u"Intelligent IO Controllers", INTELLIGENT_IO},
    {0x0F, u"Satellite Communications Controllers", SATELLITE},
    {0x10, u"Encryption/Decryption Controllers", ENCRYPTION},
    {0x11, u"Data Acquisition & Signal Processing Controllers", SIGNAL_PROCESSING},
    {0x12, u"Processing Accelerators", ACCELERATORS},
    {0x13, u"Non-Essential Instrumentation", INSTRUMENTATION},
    {0xFF, u"Device does not fit in any defined classes", UNDEFINED_CLASS},
    END};

// The first row with the code, or NULL: a row without a name ends the table before its code is compared.
const PCI_CLASS_NAME_NODE* ClassNameFind(const PCI_CLASS_NAME_NODE* Table, UINT8 Code) {
  for (; Table && Table->Name; ++Table) {
    if (Table->Code == Code) return Table;
  }
  return nullptr;
}

}  // namespace

void PciLookupClassNames(UINT32 ClassCode, PCI_CLASS_NAMES* Names) {
  *Names = {u"UNDEFINED", u"UNDEFINED", u"UNDEFINED"};
  const PCI_CLASS_NAME_NODE* Base = ClassNameFind(PCI_CLASS_NAMES_ROOT, UINT8(ClassCode >> 16));
  if (!Base) return;
  Names->Base = Base->Name;
  const PCI_CLASS_NAME_NODE* Sub = ClassNameFind(Base->Next, UINT8(ClassCode >> 8));
  if (!Sub) return;
  Names->Sub = Sub->Name;
  const PCI_CLASS_NAME_NODE* Interface = ClassNameFind(Sub->Next, UINT8(ClassCode));
  if (Interface) Names->Interface = Interface->Name;
}

void PciShowClassCode(const UINT8* Code, BOOLEAN IncludeInterface) {
  PCI_CLASS_NAMES Names;
  PciLookupClassNames(UINT32(Code[2]) << 16 | UINT32(Code[1]) << 8 | Code[0], &Names);
  if (IncludeInterface) {
    ShellLibPrintf(-1, -1, u"%s - %s - %s", Names.Base, Names.Sub, Names.Interface);
  } else {
    ShellLibPrintf(-1, -1, u"%s - %s", Names.Base, Names.Sub);
  }
}
