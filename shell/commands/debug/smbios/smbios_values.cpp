// The value displays: a title and the name of a field's value, or the names of its set bits, from the tables
// of the names that SMBIOS defines.
#include "debug1_strings.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/smbios/smbios.h"

namespace {

// Holds 64 characters of text, the newline and the terminator. The text of event log type 0x11, at
// 62 characters, fits; one of 65 or more would lose its newline or its end.
constexpr UINTN LOOKUP_BUFFER_CHARS = 66;

// Codes here start at 0, so 0x00 has a name; 0x09 and above print "Undefined Value".
constexpr SMBIOS_VALUE_ROW WAKEUP_TYPES[] = {
    {0x00, u" Reserved"},     {0x01, u" Other"},      {0x02, u" Unknown"},
    {0x03, u" APM Timer"},    {0x04, u" Modem Ring"}, {0x05, u" LAN Remote"},
    {0x06, u" Power Switch"}, {0x07, u" PCI PME#"},   {0x08, u" AC Power Restored"},
};
// The keys are bit numbers, not values: flags 0x09 have bits 0 and 3 set and print the hosting
// board and replaceable names.
constexpr SMBIOS_VALUE_ROW BASE_BOARD_FEATURE_FLAGS[] = {
    {0x00, u" Hosting board"}, {0x01, u" Requires at least one daughter board"},
    {0x02, u" Removable"},     {0x03, u" Replaceable"},
    {0x04, u" Hot swappable"},
};
// Codes start at 1, so a zero byte prints "Undefined Value" rather than a board type.
constexpr SMBIOS_VALUE_ROW BASE_BOARD_TYPES[] = {
    {0x01, u" Unknown"},
    {0x02, u" Other"},
    {0x03, u" Server Blade"},
    {0x04, u" Connectivity Switch"},
    {0x05, u" System Management Module"},
    {0x06, u" Processor Module"},
    {0x07, u" I/O Module"},
    {0x08, u" Memory Module"},
    {0x09, u" Daughter board"},
    {0x0A, u" Motherboard"},
    {0x0B, u" Processor/Memory Module"},
    {0x0C, u" Processor/IO Module"},
    {0x0D, u" Interconnect board"},
};
// Covers the low seven bits of the chassis byte; the display masks off the top bit before the
// search, so no key here may be above 0x7F.
constexpr SMBIOS_VALUE_ROW CHASSIS_TYPES[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  Desktop"},
    {0x04, u"  Low Profile Desktop"},
    {0x05, u"  Pizza Box"},
    {0x06, u"  Mini Tower"},
    {0x07, u"  Tower"},
    {0x08, u"  Portable"},
    {0x09, u"  LapTop"},
    {0x0A, u"  Notebook"},
    {0x0B, u"  Hand Held"},
    {0x0C, u"  Docking Station"},
    {0x0D, u"  All in One"},
    {0x0E, u"  Sub Notebook"},
    {0x0F, u"  Space-saving"},
    {0x10, u"  Lunch Box"},
    {0x11, u"  Main Server Chassis"},
    {0x12, u"  Expansion Chassis"},
    {0x13, u"  SubChassis"},
    {0x14, u"  Bus Expansion Chassis"},
    {0x15, u"  Peripheral Chassis"},
    {0x16, u"  RAID Chassis"},
    {0x17, u"  Rack Mount Chassis"},
    {0x18, u"  Sealed-case PC"},
    {0x19, u"  Multi-system chassis"},
    {0x1A, u"  CompactPCI"},
    {0x1B, u"  AdvancedTCA"},
    {0x1C, u"  Blade"},
    {0x1D, u"  Blade Enclosure"},
};
// Not the same list as PROBE_STATES, though the names are close: 0x03 is "Safe" here and "OK"
// there, and the texts are spaced differently.
constexpr SMBIOS_VALUE_ROW CHASSIS_STATES[] = {
    {0x01, u" Other"},   {0x02, u" Unknown"},  {0x03, u" Safe"},
    {0x04, u" Warning"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};
// Code 0x03, "None", is a real state with a name, unlike 0x00, which has no row.
constexpr SMBIOS_VALUE_ROW CHASSIS_SECURITY_STATES[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" None"},
    {0x04, u" External interface locked out"},
    {0x05, u" External interface enabled"},
};
// Codes outside 0x01 to 0x06 print "Undefined Value".
constexpr SMBIOS_VALUE_ROW PROCESSOR_TYPES[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},       {0x03, u" Central Processor"},
    {0x04, u" Math Processor"}, {0x05, u" DSP Processor"}, {0x06, u" Video Processor"},
};
// The texts have no leading space, unlike those of many other tables, and are printed as they
// stand. The codes run without a gap from 0x01 to 0x2C, so a newer socket needs a new row at the
// end.
constexpr SMBIOS_VALUE_ROW PROCESSOR_UPGRADES[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Daughter Board"},
    {0x04, u"ZIF Socket"},
    {0x05, u"Replaceable Piggy Back"},
    {0x06, u"None"},
    {0x07, u"LIF Socket"},
    {0x08, u"Slot 1"},
    {0x09, u"Slot 2"},
    {0x0A, u"370-pin socket"},
    {0x0B, u"Slot A"},
    {0x0C, u"Slot M"},
    {0x0D, u"Socket 423"},
    {0x0E, u"Socket A (Socket 462)"},
    {0x0F, u"Socket 478"},
    {0x10, u"Socket 754"},
    {0x11, u"Socket 940"},
    {0x12, u"Socket 939"},
    {0x13, u"Socket mPGA604"},
    {0x14, u"Socket LGA771"},
    {0x15, u"Socket LGA775"},
    {0x16, u"Socket S1"},
    {0x17, u"Socket AM2"},
    {0x18, u"Socket F (1207)"},
    {0x19, u"Socket LGA1366"},
    {0x1A, u"Socket G34"},
    {0x1B, u"Socket AM3"},
    {0x1C, u"Socket C32"},
    {0x1D, u"Socket LGA1156"},
    {0x1E, u"Socket LGA1567"},
    {0x1F, u"Socket PGA988A"},
    {0x20, u"Socket BGA1288"},
    {0x21, u"Socket rPGA988B"},
    {0x22, u"Socket BGA1023"},
    {0x23, u"Socket BGA1224"},
    {0x24, u"Socket LGA1155"},
    {0x25, u"Socket LGA1356"},
    {0x26, u"Socket LGA2011"},
    {0x27, u"Socket FS1"},
    {0x28, u"Socket FS2"},
    {0x29, u"Socket FM1"},
    {0x2A, u"Socket FM2"},
    {0x2B, u"Socket LGA2011-3"},
    {0x2C, u"Socket LGA1356-3"},
};
// Bit numbers starting at 1. Bit 0 has no row, so when set it is reported among the reserved bits.
// A value of 0x000C has bits 2 and 3 set and prints the 64-bit and multi-core names.
constexpr SMBIOS_VALUE_ROW PROCESSOR_CHARACTERISTICS[] = {
    {0x01, u" Unknown"},
    {0x02, u" 64-bit Capable"},
    {0x03, u" Multi-Core"},
    {0x04, u" Hardware Thread"},
    {0x05, u" Execute Protection"},
    {0x06, u" Enhanced Virtualization"},
    {0x07, u" Power/Performance Control"},
};
// Plain codes, one for each method: the value 0x06 means 64-bit ECC, not bits 1 and 2.
constexpr SMBIOS_VALUE_ROW MC_ERROR_DETECT_METHODS[] = {
    {0x01, u"Other"},      {0x02, u"Unknown"},    {0x03, u"None"},        {0x04, u"8-bit Parity"},
    {0x05, u"32-bit ECC"}, {0x06, u"64-bit ECC"}, {0x07, u"128-bit ECC"}, {0x08, u"CRC"},
};
// Bit numbers starting at 0, unlike the detection methods above, since several capabilities can
// hold at once: 0x18 prints single-bit and double-bit correction.
constexpr SMBIOS_VALUE_ROW MC_ERROR_CORRECT_CAPABILITIES[] = {
    {0x00, u"Other"},
    {0x01, u"Unknown"},
    {0x02, u"None"},
    {0x03, u"Single-Bit Error Correcting"},
    {0x04, u"Double-Bit Error Correcting"},
    {0x05, u"Error Scrubbing"},
};
// Codes, not way counts: 0x05 is four-way and 0x07 is sixteen-way.
constexpr SMBIOS_VALUE_ROW MC_INTERLEAVE_SUPPORT[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"One-Way Interleave"},
    {0x04, u"Two-Way Interleave"},
    {0x05, u"Four-Way Interleave"},
    {0x06, u"Eight-Way Interleave"},
    {0x07, u"Sixteen-Way Interleave"},
};
// Bit numbers, so one value can list several speeds: 0x0C has bits 2 and 3 set and prints 70ns and
// 60ns.
constexpr SMBIOS_VALUE_ROW MC_MEMORY_SPEEDS[] = {
    {0x00, u" Other"}, {0x01, u" Unknown"}, {0x02, u" 70ns"}, {0x03, u" 60ns"}, {0x04, u" 50ns"},
};
// Bit numbers: 0x03 prints both 5V and 3.3V. A set bit from 3 up is reported as reserved.
constexpr SMBIOS_VALUE_ROW MC_MEMORY_VOLTAGES[] = {
    {0x00, u" 5V"},
    {0x01, u" 3.3V"},
    {0x02, u" 2.9V"},
};
// Bit numbers up to 10, so the value needs more than one byte: 0x0500 has bits 8 and 10 set and
// prints DIMM and SDRAM.
constexpr SMBIOS_VALUE_ROW MEMORY_MODULE_TYPES[] = {
    {0x00, u" Other"}, {0x01, u" Unknown"},   {0x02, u" Standard"}, {0x03, u" Fast Page Mode"},
    {0x04, u" EDO"},   {0x05, u" Parity"},    {0x06, u" ECC"},      {0x07, u" SIMM"},
    {0x08, u" DIMM"},  {0x09, u" Burst EDO"}, {0x0A, u" SDRAM"},
};
// Bit numbers 0 to 2. A value of 0 prints the no-information message, not a row.
constexpr SMBIOS_VALUE_ROW MEMORY_MODULE_ERROR_STATES[] = {
    {0x00, u" Uncorrectable errors received"},
    {0x01, u" Correctable errors received"},
    {0x02, u" Error Status obtained from event log"},
};
// Bit numbers: 0x20 has bit 5 set and prints "Synchronous", while as a code it would match
// nothing.
constexpr SMBIOS_VALUE_ROW CACHE_SRAM_TYPES[] = {
    {0x00, u" Other"},          {0x01, u" Unknown"},     {0x02, u" Non-Burst"},    {0x03, u" Burst"},
    {0x04, u" Pipeline Burst"}, {0x05, u" Synchronous"}, {0x06, u" Asynchronous"},
};
// Codes from 0x01. The texts are separate from PMA_ERROR_CORRECTION_TYPES, which has two leading
// spaces and a CRC row.
constexpr SMBIOS_VALUE_ROW CACHE_ERROR_CORRECTING_TYPES[] = {
    {0x01, u"Other"},  {0x02, u"Unknown"},        {0x03, u"None"},
    {0x04, u"Parity"}, {0x05, u"Single-bit ECC"}, {0x06, u"Multi-bit ECC"},
};
// Codes from 0x01 to 0x05; the value is looked up whole, so it must hold the type alone.
constexpr SMBIOS_VALUE_ROW CACHE_SYSTEM_TYPES[] = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Instruction"}, {0x04, u"Data"}, {0x05, u"Unified"},
};
// The codes do not follow the number of ways: 0x08 is 16-way, 0x09 is 12-way and 0x0E is 20-way. A
// new entry takes its own code, not a place sorted by size.
constexpr SMBIOS_VALUE_ROW CACHE_ASSOCIATIVITIES[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Direct Mapped"},
    {0x04, u"2-way Set-Associative"},
    {0x05, u"4-way Set-Associative"},
    {0x06, u"Fully Associative"},
    {0x07, u"8-way Set-Associative"},
    {0x08, u"16-way Set-Associative"},
    {0x09, u"12-way Set-Associative"},
    {0x0A, u"24-way Set-Associative"},
    {0x0B, u"32-way Set-Associative"},
    {0x0C, u"48-way Set-Associative"},
    {0x0D, u"64-way Set-Associative"},
    {0x0E, u"20-way Set-Associative"},
};
// The codes have gaps: 0x23 to 0x9F and 0xA5 to 0xFE have no row and print "Undefined Value".
// "Other" is 0xFF here, not 0x01 as in many of the tables, and 0x00 is a named value.
constexpr SMBIOS_VALUE_ROW PORT_CONNECTOR_TYPES[] = {
    {0x00, u"None"},
    {0x01, u"Centronics"},
    {0x02, u"Mini Centronics"},
    {0x03, u"Proprietary"},
    {0x04, u"DB-25 pin male"},
    {0x05, u"DB-25 pin female"},
    {0x06, u"DB-15 pin male"},
    {0x07, u"DB-15 pin female"},
    {0x08, u"DB-9 pin male"},
    {0x09, u"DB-9 pin female"},
    {0x0A, u"RJ-11"},
    {0x0B, u"RJ-45"},
    {0x0C, u"50-pin MiniSCSI"},
    {0x0D, u"Mini-DIN"},
    {0x0E, u"Micro-DIN"},
    {0x0F, u"PS/2"},
    {0x10, u"Infrared"},
    {0x11, u"HP-HIL"},
    {0x12, u"Access Bus (USB)"},
    {0x13, u"SSA SCSI"},
    {0x14, u"Circular DIN-8 male"},
    {0x15, u"Circular DIN-8 female"},
    {0x16, u"On Board IDE"},
    {0x17, u"On Board Floppy"},
    {0x18, u"9-pin Dual Inline (pin 10 cut)"},
    {0x19, u"25-pin Dual Inline (pin 26 cut)"},
    {0x1A, u"50-pin Dual Inline"},
    {0x1B, u"68-pin Dual Inline"},
    {0x1C, u"On Board Sound Input from CD-ROM"},
    {0x1D, u"Mini-Centronics Type-14"},
    {0x1E, u"Mini-Centronics Type-26"},
    {0x1F, u"Mini-jack (headphones)"},
    {0x20, u"BNC"},
    {0x21, u"1394"},
    {0x22, u"SAS/SATA Plug Receptacle"},
    {0xA0, u"PC-98"},
    {0xA1, u"PC-98Hireso"},
    {0xA2, u"PC-H98"},
    {0xA3, u"PC-98Note"},
    {0xA4, u"PC-98Full"},
    {0xFF, u"Other"},
};
// Like the connectors, "None" is 0x00 and "Other" is 0xFF. The codes jump from 0x21 to 0xA0 and
// from 0xA1 to 0xFF, and the values between have no name.
constexpr SMBIOS_VALUE_ROW PORT_TYPES[] = {
    {0x00, u"None"},
    {0x01, u"Parallel Port XT/AT Compatible"},
    {0x02, u"Parallel Port PS/2"},
    {0x03, u"Parallel Port ECP"},
    {0x04, u"Parallel Port EPP"},
    {0x05, u"Parallel Port ECP/EPP"},
    {0x06, u"Serial Port XT/AT Compatible"},
    {0x07, u"Serial Port 16450 Compatible"},
    {0x08, u"Serial Port 16550 Compatible"},
    {0x09, u"Serial Port 16550A Compatible"},
    {0x0A, u"SCSI Port"},
    {0x0B, u"MIDI Port"},
    {0x0C, u"Joy Stick Port"},
    {0x0D, u"Keyboard Port"},
    {0x0E, u"Mouse Port"},
    {0x0F, u"SSA SCSI"},
    {0x10, u"USB"},
    {0x11, u"FireWire (IEEE P1394)"},
    {0x12, u"PCMCIA Type I"},
    {0x13, u"PCMCIA Type II"},
    {0x14, u"PCMCIA Type III"},
    {0x15, u"Cardbus"},
    {0x16, u"Access Bus Port"},
    {0x17, u"SCSI II"},
    {0x18, u"SCSI Wide"},
    {0x19, u"PC-98"},
    {0x1A, u"PC-98-Hireso"},
    {0x1B, u"PC-H98"},
    {0x1C, u"Video Port"},
    {0x1D, u"Audio Port"},
    {0x1E, u"Modem Port"},
    {0x1F, u"Network Port"},
    {0x20, u"SATA"},
    {0x21, u"SAS"},
    {0xA0, u"8251 Compatible"},
    {0xA1, u"8251 FIFO Compatible"},
    {0xFF, u"Other"},
};
// The codes jump from 0x12 to 0xA0 and end at 0xB6. From 0xA5 on, each PCI Express generation has
// a row without a width, followed by X1 to X16, so 0xAE is generation 2 at X4.
constexpr SMBIOS_VALUE_ROW SYSTEM_SLOT_TYPES[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"ISA"},
    {0x04, u"MCA"},
    {0x05, u"EISA"},
    {0x06, u"PCI"},
    {0x07, u"PC Card (PCMCIA)"},
    {0x08, u"VL-VESA"},
    {0x09, u"Proprietary"},
    {0x0A, u"Processor Card Slot"},
    {0x0B, u"Proprietary Memory Card Slot"},
    {0x0C, u"I/O Riser Card Slot"},
    {0x0D, u"NuBus"},
    {0x0E, u"PCI - 66MHz Capable"},
    {0x0F, u"AGP"},
    {0x10, u"AGP 2X"},
    {0x11, u"AGP 4X"},
    {0x12, u"PCI-X"},
    {0xA0, u"PC-98/C20"},
    {0xA1, u"PC-98/C24"},
    {0xA2, u"PC-98/E"},
    {0xA3, u"PC-98/Local Bus"},
    {0xA4, u"PC-98/Card"},
    {0xA5, u"PCI Express"},
    {0xA6, u"PCI Express X1"},
    {0xA7, u"PCI Express X2"},
    {0xA8, u"PCI Express X4"},
    {0xA9, u"PCI Express X8"},
    {0xAA, u"PCI Express X16"},
    {0xAB, u"PCI Express Gen 2"},
    {0xAC, u"PCI Express Gen 2 X1"},
    {0xAD, u"PCI Express Gen 2 X2"},
    {0xAE, u"PCI Express Gen 2 X4"},
    {0xAF, u"PCI Express Gen 2 X8"},
    {0xB0, u"PCI Express Gen 2 X16"},
    {0xB1, u"PCI Express Gen 3"},
    {0xB2, u"PCI Express Gen 3 X1"},
    {0xB3, u"PCI Express Gen 3 X2"},
    {0xB4, u"PCI Express Gen 3 X4"},
    {0xB5, u"PCI Express Gen 3 X8"},
    {0xB6, u"PCI Express Gen 3 X16"},
};
// Codes rather than widths: 0x05 is 32 bit and 0x0D is 16x. The parallel widths end at 0x07 and
// the lane counts start at 0x08.
constexpr SMBIOS_VALUE_ROW SYSTEM_SLOT_DATA_BUS_WIDTHS[] = {
    {0x01, u" Other"},    {0x02, u" Unknown"},    {0x03, u" 8 bit"},      {0x04, u" 16 bit"},     {0x05, u" 32 bit"},
    {0x06, u" 64 bit"},   {0x07, u" 128 bit"},    {0x08, u" 1x or x1"},   {0x09, u" 2x or x2"},   {0x0A, u" 4x or x4"},
    {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"}, {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};
// A slot in use is 0x04 and a free one 0x03, so this code cannot be tested as a yes or no.
constexpr SMBIOS_VALUE_ROW SYSTEM_SLOT_USAGES[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Available"},
    {0x04, u" In use"},
};
// Codes 0x03 and 0x04 name the two lengths; 0x00 has no row.
constexpr SMBIOS_VALUE_ROW SYSTEM_SLOT_LENGTHS[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Short Length"},
    {0x04, u" Long Length"},
};
constexpr SMBIOS_VALUE_ROW SLOT_CHARACTERISTICS1[] = {
    {0x00, u" Characteristics Unknown"},
    {0x01, u" Provides 5.0 Volts"},
    {0x02, u" Provides 3.3 Volts"},
    {0x03, u" Slot's opening is shared with another slot"},
    {0x04, u" PC Card slot supports PC Card-16"},
    {0x05, u" PC Card slot supports CardBus"},
    {0x06, u" PC Card slot supports Zoom Video"},
    {0x07, u" PC Card slot supports Modem Ring Resume"},
};
// Numbers the second byte's bits from 0 again, so the caller passes that byte by itself and not
// joined to the first. Set bits from 3 up are reported as reserved.
constexpr SMBIOS_VALUE_ROW SLOT_CHARACTERISTICS2[] = {
    {0x00, u" PCI slot supports Power Management Enable (PME#) signal"},
    {0x01, u" Slot supports hot-plug devices"},
    {0x02, u" PCI slot supports SMBus signal"},
};
// The display masks nothing off, so the value must hold the type code alone: 0x05 is Ethernet, but
// 0x85 matches no row.
constexpr SMBIOS_VALUE_ROW ONBOARD_DEVICE_TYPES[] = {
    {0x01, u"  Other"},           {0x02, u"  Unknown"},        {0x03, u"  Video"}, {0x04, u"  SCSI Controller"},
    {0x05, u"  Ethernet"},        {0x06, u"  Token Ring"},     {0x07, u"  Sound"}, {0x08, u"  Pata Controller"},
    {0x09, u"  Sata Controller"}, {0x0A, u"  Sas Controller"},
};
// Two rows cover ranges, with the last code in the high byte and the first in the low byte: 0x7F18
// stands for 0x18 to 0x7F and 0xFE80 for 0x80 to 0xFE. With the single codes 0x00 to 0x17 and
// 0xFF, every byte value has a name.
constexpr SMBIOS_VALUE_ROW EVENT_LOG_TYPES[] = {
    {0x00, u" Reserved."},
    {0x01, u" Single-bit ECC memory error"},
    {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"},
    {0x04, u" Bus time-out"},
    {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"},
    {0x07, u" POST Memory Resize"},
    {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"},
    {0x0A, u" PCI System Error"},
    {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"},
    {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type"},
    {0x0F, u" Reserved"},
    {0x10, u" System Limit Exceeded"},
    {0x11, u" Asynchronous hardware timer expired and issued a system reset"},
    {0x12, u" System configuration information"},
    {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"},
    {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"},
    {0x17, u" System boot"},
    {0x7F18, u" Unused by SMBIOS specification"},
    {0xFE80, u" System and OEM specified"},
    {0xFF, u" End-of-log"},
};
// The last two rows are ranges, 0x07 to 0x7F and 0x80 to 0xFF, so every format byte gets a name.
// SmbiosShowSelVariableData splits the formats at the same points, and a new format would need a
// change in both places.
constexpr SMBIOS_VALUE_ROW EVENT_LOG_VAR_DATA_FORMATS[] = {
    {0x00, u" None"},
    {0x01, u" Handle"},
    {0x02, u" Multiple-Event"},
    {0x03, u" Multiple-Event Handle"},
    {0x04, u" POST Results Bitmap"},
    {0x05, u" System Management Type"},
    {0x06, u" Multiple-Event System Management Type"},
    {0x7F07, u" Unused"},
    {0xFF80, u" OEM assigned"},
};
// One row for each of the 32 bits, reserved ones included, so no set bit is left over for the
// reserved-bits message. A value of 0x01000008 has bits 3 and 0x18 set and prints the battery
// failure and the second DWORD note.
constexpr SMBIOS_VALUE_ROW POST_RESULTS_BITMAP[] = {
    {0x00, u" Channel 2 Timer error "},
    {0x01, u" Master PIC (8259 #1) error "},
    {0x02, u" Slave PIC (8259 #2) error "},
    {0x03, u" CMOS Battery Failure "},
    {0x04, u" CMOS System Options Not Set "},
    {0x05, u" CMOS Checksum Error "},
    {0x06, u" CMOS Configuration Error "},
    {0x07, u" Mouse and Keyboard Swapped "},
    {0x08, u" Keyboard Locked "},
    {0x09, u" Keyboard Not Functional "},
    {0x0A, u" Keyboard Controller Not Functional "},
    {0x0B, u" CMOS Memory Size Different "},
    {0x0C, u" Memory Decreased in Size "},
    {0x0D, u" Cache Memory Error "},
    {0x0E, u" Floppy Drive 0 Error "},
    {0x0F, u" Floppy Drive 1 Error "},
    {0x10, u" Floppy Controller Failure "},
    {0x11, u" Number of ATA Drives Reduced Error "},
    {0x12, u" CMOS Time Not Set "},
    {0x13, u" DDC Monitor Configuration Change "},
    {0x14, u" Reserved "},
    {0x15, u" Reserved "},
    {0x16, u" Reserved "},
    {0x17, u" Reserved "},
    {0x18, u" Second DWORD has valid data "},
    {0x19, u" Reserved "},
    {0x1A, u" Reserved "},
    {0x1B, u" Reserved "},
    {0x1C, u" Normally 0; available for OEM assignment "},
    {0x1D, u" Normally 0; available for OEM assignment "},
    {0x1E, u" Normally 0; available for OEM assignment "},
    {0x1F, u" Normally 0; available for OEM assignment "},
};
// Used by SmbiosShowSystemManagementType for values up to 0x30. The ranges are 0x07 to 0x0F, 0x15
// to 0x1F, 0x20 to 0x27 and 0x28 to 0x2F, so 0x23, a fan failure, finds the row 0x2720. Of the
// values up to 0x30, just 0 has no row.
constexpr SMBIOS_VALUE_ROW SYSTEM_MANAGEMENT_TYPES[] = {
    {0x01, u" +2.5V Out of range, #2"},
    {0x02, u" +3.3V Out of range"},
    {0x03, u" +5V Out of range"},
    {0x04, u" -5V Out of range"},
    {0x05, u" +12V Out of range"},
    {0x06, u" -12V Out of range"},
    {0x0F07, u" Reserved for future out-of-range voltage levels"},
    {0x10, u" System board temperature out of range"},
    {0x11, u" Processor #1 temperature out of range"},
    {0x12, u" Processor #2 temperature out of range"},
    {0x13, u" Processor #3 temperature out of range"},
    {0x14, u" Processor #4 temperature out of range"},
    {0x1F15, u" Reserved for future out-of-range temperatures"},
    {0x2720, u" Fan n (n = 0 to 7) failure"},
    {0x2F28, u" Reserved for future assignment via this specification"},
    {0x30, u" Chassis secure switch activated"},
};
// Codes jump from 0x0A to 0xA0; the values between print "Undefined Value".
constexpr SMBIOS_VALUE_ROW PMA_LOCATIONS[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  System board or motherboard"},
    {0x04, u"  ISA add-on card"},
    {0x05, u"  EISA add-on card"},
    {0x06, u"  PCI add-on card"},
    {0x07, u"  MCA add-on card"},
    {0x08, u"  PCMCIA add-on card"},
    {0x09, u"  Proprietary add-on card"},
    {0x0A, u"  NuBus"},
    {0xA0, u"  PC-98/C20 add-on card"},
    {0xA1, u"  PC-98/C24 add-on card"},
    {0xA2, u"  PC-98/E add-on card"},
    {0xA3, u"  PC-98/Local bus add-on card"},
};
// Says what the array is for, by codes 0x01 to 0x07; a cache array is 0x07.
constexpr SMBIOS_VALUE_ROW PMA_USES[] = {
    {0x01, u" Other"},        {0x02, u" Unknown"},          {0x03, u" System memory"}, {0x04, u" Video memory"},
    {0x05, u" Flash memory"}, {0x06, u" Non-volatile RAM"}, {0x07, u" Cache memory"},
};
// Adds a CRC row to the codes that the cache table has, so the two tables are not interchangeable.
constexpr SMBIOS_VALUE_ROW PMA_ERROR_CORRECTION_TYPES[] = {
    {0x01, u"  Other"},          {0x02, u"  Unknown"},       {0x03, u"  None"}, {0x04, u"  Parity"},
    {0x05, u"  Single-bit ECC"}, {0x06, u"  Multi-bit ECC"}, {0x07, u"  CRC"},
};
// Codes 0x01 to 0x0F have no gaps; 0x00 and those from 0x10 print "Undefined Value".
constexpr SMBIOS_VALUE_ROW MEMORY_DEVICE_FORM_FACTORS[] = {
    {0x01, u"  Other"},  {0x02, u"  Unknown"}, {0x03, u"  SIMM"},         {0x04, u"  SIP"},
    {0x05, u"  Chip"},   {0x06, u"  DIP"},     {0x07, u"  ZIP"},          {0x08, u"  Proprietary Card"},
    {0x09, u"  DIMM"},   {0x0A, u"  TSOP"},    {0x0B, u"  Row of chips"}, {0x0C, u"  RIMM"},
    {0x0D, u"  SODIMM"}, {0x0E, u"  SRIMM"},   {0x0F, u"  FB-DIMM"},
};
// Codes 0x15 to 0x17 have no row, so the jump from DDR2 FB-DIMM to DDR3 is in the numbering, and
// 0x16 prints "Undefined Value".
constexpr SMBIOS_VALUE_ROW MEMORY_DEVICE_TYPES[] = {
    {0x01, u"  Other"},  {0x02, u"  Unknown"}, {0x03, u"  DRAM"},  {0x04, u"  EDRAM"}, {0x05, u"  VRAM"},
    {0x06, u"  SRAM"},   {0x07, u"  RAM"},     {0x08, u"  ROM"},   {0x09, u"  FLASH"}, {0x0A, u"  EEPROM"},
    {0x0B, u"  FEPROM"}, {0x0C, u"  EPROM"},   {0x0D, u"  CDRAM"}, {0x0E, u"  3DRAM"}, {0x0F, u"  SDRAM"},
    {0x10, u"  SGRAM"},  {0x11, u"  RDRAM"},   {0x12, u"  DDR"},   {0x13, u"  DDR2"},  {0x14, u"  DDR2 FB-DIMM"},
    {0x18, u"  DDR3"},   {0x19, u"  FBD2"},
};
// Bit numbers starting at 1, so bit 0 counts as reserved. A value of 0x2080 has bits 7 and 13 set
// and prints the synchronous and registered names.
constexpr SMBIOS_VALUE_ROW MEMORY_DEVICE_TYPE_DETAILS[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Fast-paged"},
    {0x04, u" Static column"},
    {0x05, u" Pseudo-static"},
    {0x06, u" RAMBUS"},
    {0x07, u" Synchronous"},
    {0x08, u" CMOS"},
    {0x09, u" EDO"},
    {0x0A, u" Window DRAM"},
    {0x0B, u" Cache DRAM"},
    {0x0C, u" Non-volatile"},
    {0x0D, u" Registered (Buffered)"},
    {0x0E, u" Unbuffered (Unregistered)"},
};
// Code 0x03 means no error, so a nonzero value is not by itself a fault.
constexpr SMBIOS_VALUE_ROW MEM_ERROR_TYPES[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  OK"},
    {0x04, u"  Bad read"},
    {0x05, u"  Parity error"},
    {0x06, u"  Single-bit error"},
    {0x07, u"  Double-bit error"},
    {0x08, u"  Multi-bit error"},
    {0x09, u"  Nibble error"},
    {0x0A, u"  Checksum error"},
    {0x0B, u"  CRC error"},
    {0x0C, u"  Corrected single-bit error"},
    {0x0D, u"  Corrected error"},
    {0x0E, u"  Uncorrectable error"},
};
// Codes 0x01 to 0x04; the other values print "Undefined Value".
constexpr SMBIOS_VALUE_ROW MEM_ERROR_GRANULARITIES[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  Device level"},
    {0x04, u"  Memory partition level"},
};
// A partial write has its own code, 0x05; it is not the read and write codes combined.
constexpr SMBIOS_VALUE_ROW MEM_ERROR_OPERATIONS[] = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  Read"}, {0x04, u"  Write"}, {0x05, u"  Partial write"},
};
// Gives the kind of device, while the table after it gives how the device is attached; both
// numberings start at 0x01.
constexpr SMBIOS_VALUE_ROW POINTING_DEVICE_TYPES[] = {
    {0x01, u"  Other"},       {0x02, u"  Unknown"},     {0x03, u"  Mouse"},     {0x04, u"  Track Ball"},
    {0x05, u"  Track Point"}, {0x06, u"  Glide Point"}, {0x07, u"  Touch Pad"},
};
// The codes jump from 0x08 to 0xA0, so USB is 0xA2 and the values between have no name.
constexpr SMBIOS_VALUE_ROW POINTING_DEVICE_INTERFACES[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Serial"},
    {0x04, u" PS/2"},
    {0x05, u" Infrared"},
    {0x06, u" HP-HIL"},
    {0x07, u" Bus mouse"},
    {0x08, u" ADB (Apple Desktop Bus)"},
    {0xA0, u" Bus mouse DB-9"},
    {0xA1, u" Bus mouse mirco-DIN"},
    {0xA2, u" USB"},
};
// These texts end in a space, which is printed before the newline that the lookup adds.
constexpr SMBIOS_VALUE_ROW BATTERY_CHEMISTRIES[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" Lead Acid "},
    {0x04, u" Nickel Cadmium "},
    {0x05, u" Nickel metal hydride "},
    {0x06, u" Lithium-ion "},
    {0x07, u" Zinc air "},
    {0x08, u" Lithium Polymer "},
};
// Shared by the voltage, temperature and current probe displays, so a changed text shows in all
// three. They pass five bits, so a key above 0x1F could not match.
constexpr SMBIOS_VALUE_ROW PROBE_LOCATIONS[] = {
    {0x01, u" Other "},       {0x02, u" Unknown "},        {0x03, u" Processor "},
    {0x04, u" Disk "},        {0x05, u" Peripheral Bay "}, {0x06, u" System Management Module "},
    {0x07, u" Motherboard "}, {0x08, u" Memory Module "},  {0x09, u" Processor Module "},
    {0x0A, u" Power Unit "},  {0x0B, u" Add-in Card "},
};
// Shared by the three probe displays and the cooling device display. The code comes from the top
// three bits of a byte, so it is at most 7; 0 and 7 have no row.
constexpr SMBIOS_VALUE_ROW PROBE_STATES[] = {
    {0x01, u" Other "},        {0x02, u" Unknown "},  {0x03, u" OK "},
    {0x04, u" Non-critical "}, {0x05, u" Critical "}, {0x06, u" Non-recoverable "},
};
// The codes go from 0x09 straight to 0x10 in hexadecimal, so 0x0A to 0x0F have no name. The
// display passes five bits, which is enough for 0x11.
constexpr SMBIOS_VALUE_ROW COOLING_DEVICE_TYPES[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" Fan "},
    {0x04, u" Centrifugal Blower "},
    {0x05, u" Chip Fan "},
    {0x06, u" Cabinet Fan "},
    {0x07, u" Power Supply Fan "},
    {0x08, u" Heat Pipe "},
    {0x09, u" Integrated Refrigeration "},
    {0x10, u" Active Cooling "},
    {0x11, u" Passive Cooling "},
};
// Codes 0x01 to 0x0D name particular monitoring chips; a chip without a row prints "Undefined
// Value".
constexpr SMBIOS_VALUE_ROW MANAGEMENT_DEVICE_TYPES[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" National Semiconductor LM75 "},
    {0x04, u" National Semiconductor LM78 "},
    {0x05, u" National Semiconductor LM79 "},
    {0x06, u" National Semiconductor LM80 "},
    {0x07, u" National Semiconductor LM81 "},
    {0x08, u" Analog Devices ADM9240 "},
    {0x09, u" Dallas Semiconductor DS1780 "},
    {0x0A, u" Maxim 1617 "},
    {0x0B, u" Genesys GL518SM "},
    {0x0C, u" Winbond W83781D "},
    {0x0D, u" Holtek HT82H791 "},
};
// Tells how the device's address is to be understood, so 0x03 is a port number and 0x04 a memory
// address.
constexpr SMBIOS_VALUE_ROW MANAGEMENT_ADDRESS_TYPES[] = {
    {0x01, u" Other "}, {0x02, u" Unknown "}, {0x03, u" I/O Port "}, {0x04, u" Memory "}, {0x05, u" SM Bus "},
};
// Codes 0x01 to 0x04, with no row for 0x00.
constexpr SMBIOS_VALUE_ROW MEMORY_CHANNEL_TYPES[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" RamBus "},
    {0x04, u" SyncLink "},
};
// The last row is the range 0x04 to 0xFF, so every byte value has a text. A new type at 0x04 needs
// its own row and a new start for the range, since the first matching row wins.
constexpr SMBIOS_VALUE_ROW BMC_INTERFACE_TYPES[] = {
    {0x00, u" Unknown "},
    {0x01, u" KCS: Keyboard Controller Style "},
    {0x02, u" SMIC: Server Management Interface Chip "},
    {0x03, u" BT: Block Transfer "},
    {0xFF04, u" Reserved for future assignment by this specification "},
};
// The keys are the structures' type numbers, 0x00 to 0x2A without a gap, then 0x7E and 0x7F. The
// values between, and all from 0x80, print "Undefined Value". The event log shown by
// SmbiosShowEventLog is 0x0F.
constexpr SMBIOS_VALUE_ROW STRUCTURE_TYPES[] = {
    {0x00, u" BIOS Information"},
    {0x01, u" System Information"},
    {0x02, u" Base Board Information"},
    {0x03, u" System Enclosure"},
    {0x04, u" Processor Information"},
    {0x05, u" Memory Controller Information "},
    {0x06, u" Memory Module Information "},
    {0x07, u" Cache Information "},
    {0x08, u" Port Connector Information "},
    {0x09, u" System Slots "},
    {0x0A, u" On Board Devices Information  "},
    {0x0B, u" OEM Strings"},
    {0x0C, u" System Configuration Options "},
    {0x0D, u" BIOS Language Information  "},
    {0x0E, u" Group Associations "},
    {0x0F, u" System Event Log "},
    {0x10, u" Physical Memory Array "},
    {0x11, u" Memory Device "},
    {0x12, u" 32-bit Memory Error Information "},
    {0x13, u" Memory Array Mapped Address "},
    {0x14, u" Memory Device Mapped Address  "},
    {0x15, u" Built-in Pointing Device "},
    {0x16, u" Portable Battery "},
    {0x17, u" System Reset "},
    {0x18, u" Hardware Security "},
    {0x19, u" System Power Controls "},
    {0x1A, u" Voltage Probe "},
    {0x1B, u" Cooling Device "},
    {0x1C, u" Temperature Probe "},
    {0x1D, u" Electrical Current Probe "},
    {0x1E, u" Out-of-Band Remote Access  "},
    {0x1F, u" Boot Integrity Services (BIS) Entry Point"},
    {0x20, u" System Boot Information "},
    {0x21, u" 64-bit Memory Error Information "},
    {0x22, u" Management Device "},
    {0x23, u" Management Device Component "},
    {0x24, u" Management Device Threshold Data "},
    {0x25, u" Memory Channel "},
    {0x26, u" IPMI Device Information "},
    {0x27, u" System Power Supply"},
    {0x28, u" Additional Information"},
    {0x29, u" Onboard Devices Extended Information"},
    {0x2A, u" Management Controller Host Interface"},
    {0x7E, u" Inactive"},
    {0x7F, u" End-of-Table "},
};

// Processor families by code; a code without a row prints the undefined-family message.
struct PROCESSOR_FAMILY_NAME {
  // Sixteen bits, as the codes in PROCESSOR_FAMILIES2 start above 0xFF. This is also why these
  // rows have a type of their own: in an SMBIOS_VALUE_ROW a key such as 0x0140 is read as two
  // bytes, not as one code.
  UINT16 Code;
  const CHAR16* Name;
};
// Searched with the 8-bit family field. The numbering has gaps, such as 0x16, 0x17 and 0xBE, and
// those codes are treated as undefined. Codes are compared whole here, so a range row would not
// work.
constexpr PROCESSOR_FAMILY_NAME PROCESSOR_FAMILIES[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"8086"},
    {0x04, u"80286"},
    {0x05, u"Intel386 processor"},
    {0x06, u"Intel486 processor"},
    {0x07, u"8087"},
    {0x08, u"80287"},
    {0x09, u"80387"},
    {0x0A, u"80487"},
    {0x0B, u"Intel Pentium processor"},
    {0x0C, u"Pentium Pro processor"},
    {0x0D, u"Pentium II processor"},
    {0x0E, u"Pentium processor with MMX technology"},
    {0x0F, u"Intel Celeron processor"},
    {0x10, u"Pentium II Xeon processor"},
    {0x11, u"Pentium III processor"},
    {0x12, u"M1 Family"},
    {0x13, u"M2 Family"},
    {0x14, u"Intel Celeron M processor"},
    {0x15, u"Intel Pentium 4 HT processor"},
    {0x18, u"AMD Duron Processor Family"},
    {0x19, u"K5 Family"},
    {0x1A, u"K6 Family"},
    {0x1B, u"K6-2"},
    {0x1C, u"K6-3"},
    {0x1D, u"AMD Athlon Processor Family"},
    {0x1E, u"AMD29000 Family"},
    {0x1F, u"K6-2+"},
    {0x20, u"Power PC Family"},
    {0x21, u"Power PC 601"},
    {0x22, u"Power PC 603"},
    {0x23, u"Power PC 603+"},
    {0x24, u"Power PC 604"},
    {0x25, u"Power PC 620"},
    {0x26, u"Power PC x704"},
    {0x27, u"Power PC 750"},
    {0x28, u"Intel Core Duo processor"},
    {0x29, u"Intel Core Duo mobile processor"},
    {0x2A, u"Intel Core Solo mobile processor"},
    {0x2B, u"Intel Atom processor"},
    {0x30, u"Alpha Family"},
    {0x31, u"Alpha 21064"},
    {0x32, u"Alpha 21066"},
    {0x33, u"Alpha 21164"},
    {0x34, u"Alpha 21164PC"},
    {0x35, u"Alpha 21164a"},
    {0x36, u"Alpha 21264"},
    {0x37, u"Alpha 21364"},
    {0x38, u"AMD Turion II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, u"AMD Turion II Dual-Core Mobile M Processor Family"},
    {0x3A, u"AMD Athlon II Dual-Core M Processor Family"},
    {0x3B, u"AMD Opteron 6100 Series Processor"},
    {0x3C, u"AMD Opteron 4100 Series Processor"},
    {0x3D, u"AMD Opteron 6200 Series Processor"},
    {0x3E, u"AMD Opteron 4200 Series Processor"},
    {0x3F, u"AMD FX Series Processor"},
    {0x40, u"MIPS Family"},
    {0x41, u"MIPS R4000"},
    {0x42, u"MIPS R4200"},
    {0x43, u"MIPS R4400"},
    {0x44, u"MIPS R4600"},
    {0x45, u"MIPS R10000"},
    {0x46, u"AMD C-Series Processor"},
    {0x47, u"AMD E-Series Processor"},
    {0x48, u"AMD A-Series Processor"},
    {0x49, u"AMD G-Series Processor"},
    {0x4A, u"AMD Z-Series Processor"},
    {0x4B, u"AMD R-Series Processor"},
    {0x4C, u"AMD Opteron 4300 Series Processor"},
    {0x4D, u"AMD Opteron 6300 Series Processor"},
    {0x4E, u"AMD Opteron 3300 Series Processor"},
    {0x4F, u"AMD FirePro Series Processor"},
    {0x50, u"SPARC Family"},
    {0x51, u"SuperSPARC"},
    {0x52, u"microSPARC II"},
    {0x53, u"microSPARC IIep"},
    {0x54, u"UltraSPARC"},
    {0x55, u"UltraSPARC II"},
    {0x56, u"UltraSPARC IIi"},
    {0x57, u"UltraSPARC III"},
    {0x58, u"UltraSPARC IIIi"},
    {0x60, u"68040 Family"},
    {0x61, u"68xxx"},
    {0x62, u"68000"},
    {0x63, u"68010"},
    {0x64, u"68020"},
    {0x65, u"68030"},
    {0x70, u"Hobbit Family"},
    {0x78, u"Crusoe TM5000 Family"},
    {0x79, u"Crusoe TM3000 Family"},
    {0x7A, u"Efficeon TM8000 Family"},
    {0x80, u"Weitek"},
    {0x82, u"Itanium processor"},
    {0x83, u"AMD Athlon 64 Processor Family"},
    {0x84, u"AMD Opteron Processor Family"},
    {0x85, u"AMD Sempron Processor Family"},
    {0x86, u"AMD Turion 64 Mobile Technology"},
    {0x87, u"Dual-Core AMD Opteron Processor Family"},
    {0x88, u"AMD Athlon 64 X2 Dual-Core Processor Family"},
    {0x89, u"AMD Turion 64 X2 Mobile Technology"},
    {0x8A, u"Quad-Core AMD Opteron Processor Family"},
    {0x8B, u"Third-Generation AMD Opteron Processor Family"},
    {0x8C, u"AMD Phenom FX Quad-Core Processor Family"},
    {0x8D, u"AMD Phenom X4 Quad-Core Processor Family"},
    {0x8E, u"AMD Phenom X2 Dual-Core Processor Family"},
    {0x8F, u"AMD Athlon X2 Dual-Core Processor Family"},
    {0x90, u"PA-RISC Family"},
    {0x91, u"PA-RISC 8500"},
    {0x92, u"PA-RISC 8000"},
    {0x93, u"PA-RISC 7300LC"},
    {0x94, u"PA-RISC 7200"},
    {0x95, u"PA-RISC 7100LC"},
    {0x96, u"PA-RISC 7100"},
    {0xA0, u"V30 Family"},
    {0xA1, u"Quad-Core Intel Xeon processor 3200 Series"},
    {0xA2, u"Dual-Core Intel Xeon processor 3000 Series"},
    {0xA3, u"Quad-Core Intel Xeon processor 5300 Series"},
    {0xA4, u"Dual-Core Intel Xeon processor 5100 Series"},
    {0xA5, u"Dual-Core Intel Xeon processor 5000 Series"},
    {0xA6, u"Dual-Core Intel Xeon processor LV"},
    {0xA7, u"Dual-Core Intel Xeon processor ULV"},
    {0xA8, u"Dual-Core Intel Xeon processor 7100 Series"},
    {0xA9, u"Quad-Core Intel Xeon processor 5400 Series"},
    {0xAA, u"Quad-Core Intel Xeon processor"},
    {0xAB, u"Dual-Core Intel Xeon processor 5200 Series"},
    {0xAC, u"Dual-Core Intel Xeon processor 7200 Series"},
    {0xAD, u"Quad-Core Intel Xeon processor 7300 Series"},
    {0xAE, u"Quad-Core Intel Xeon processor 7400 Series"},
    {0xAF, u"Multi-Core Intel Xeon processor 7400 Series"},
    {0xB0, u"Pentium III Xeon processor"},
    {0xB1, u"Pentium III Processor with Intel SpeedStep Technology"},
    {0xB2, u"Pentium 4 Processor"},
    {0xB3, u"Intel Xeon processor"},
    {0xB4, u"AS400 Family"},
    {0xB5, u"Intel Xeon processor MP"},
    {0xB6, u"AMD Athlon XP Processor Family"},
    {0xB7, u"AMD Athlon MP Processor Family"},
    {0xB8, u"Intel Itanium 2 processor"},
    {0xB9, u"Intel Pentium M processor"},
    {0xBA, u"Intel Celeron D processor"},
    {0xBB, u"Intel Pentium D processor"},
    {0xBC, u"Intel Pentium Processor Extreme Edition"},
    {0xBD, u"Intel Core Solo Processor"},
    {0xBF, u"Intel Core 2 Duo Processor"},
    {0xC0, u"Intel Core 2 Solo processor"},
    {0xC1, u"Intel Core 2 Extreme processor"},
    {0xC2, u"Intel Core 2 Quad processor"},
    {0xC3, u"Intel Core 2 Extreme mobile processor"},
    {0xC4, u"Intel Core 2 Duo mobile processor"},
    {0xC5, u"Intel Core 2 Solo mobile processor"},
    {0xC6, u"Intel Core i7 processor"},
    {0xC7, u"Dual-Core Intel Celeron processor"},
    {0xC8, u"IBM390 Family"},
    {0xC9, u"G4"},
    {0xCA, u"G5"},
    {0xCB, u"ESA/390 G6"},
    {0xCC, u"z/Architecture base"},
    {0xCD, u"Intel Core i5 processor"},
    {0xCE, u"Intel Core i3 processor"},
    {0xD2, u"VIA C7-M Processor Family"},
    {0xD3, u"VIA C7-D Processor Family"},
    {0xD4, u"VIA C7 Processor Family"},
    {0xD5, u"VIA Eden Processor Family"},
    {0xD6, u"Multi-Core Intel Xeon processor"},
    {0xD7, u"Dual-Core Intel Xeon processor 3xxx Series"},
    {0xD8, u"Quad-Core Intel Xeon processor 3xxx Series"},
    {0xDA, u"Dual-Core Intel Xeon processor 5xxx Series"},
    {0xDB, u"Quad-Core Intel Xeon processor 5xxx Series"},
    {0xDD, u"Dual-Core Intel Xeon processor 7xxx Series"},
    {0xDE, u"Quad-Core Intel Xeon processor 7xxx Series"},
    {0xDF, u"Multi-Core Intel Xeon processor 7xxx Series"},
    {0xE0, u"Multi-Core Intel Xeon processor 3400 Series"},
    {0xE4, u"AMD Opteron 3000 Series Processor"},
    {0xE5, u"AMD Sempron II Processor"},
    {0xE6, u"Embedded AMD Opteron Quad-Core Processor Family"},
    {0xE7, u"AMD Phenom Triple-Core Processor Family"},
    {0xE8, u"AMD Turion Ultra Dual-Core Mobile Processor Family"},
    {0xE9, u"AMD Turion Dual-Core Mobile Processor Family"},
    {0xEA, u"AMD Athlon Dual-Core Processor Family"},
    {0xEB, u"AMD Sempron SI Processor Family"},
    {0xEC, u"AMD Phenom II Processor Family"},
    {0xED, u"AMD Athlon II Processor Family"},
    {0xEE, u"Six-Core AMD Opteron Processor Family"},
    {0xEF, u"AMD Sempron M Processor Family"},
    {0xFA, u"i860"},
    {0xFB, u"i960"},
};
// Searched with the 16-bit family field. Every code is above 0xFF, so a one-byte code passed here
// finds nothing; such codes are named by PROCESSOR_FAMILIES.
constexpr PROCESSOR_FAMILY_NAME PROCESSOR_FAMILIES2[] = {
    {0x0104, u"SH-3"},    {0x0105, u"SH-4"}, {0x0118, u"ARM"},     {0x0119, u"StrongARM"}, {0x012C, u"6x86"},
    {0x012D, u"MediaGX"}, {0x012E, u"MII"},  {0x0140, u"WinChip"}, {0x015E, u"DSP"},       {0x01F4, u"Video Processor"},
};

}  // namespace

// Decides what the keys of a table mean: a code to match under SMBIOS_LOOKUP, a bit number under
// SMBIOS_BITS. The wrong kind for a table still compiles but prints the wrong names.
enum SMBIOS_DISPLAY_KIND : UINT8 { SMBIOS_LOOKUP, SMBIOS_BITS };

// Ties a field's title to its name table and says how to take the field out of its byte.
// SmbiosShowValue does the work for each of the constants below, so a new field needs a table and
// a constant but no new function, unless it has an extra rule like the chassis lock.
struct SMBIOS_VALUE_DISPLAY {
  // Printed at each level of detail, even when the value itself is not.
  EFI_STRING_ID Title;
  // Has no default, so each display must state it to match the way its table is numbered.
  SMBIOS_DISPLAY_KIND Kind;
  // Searched from the first row on; with SMBIOS_BITS this is also the order in which names are
  // printed.
  SMBIOS_VALUE_TABLE Table;
  UINT8 Shift = 0;  // the field's bits that the display shows: Mask after a right shift by Shift
  // The default keeps all bits, so a display without a shift and mask shows the value as it was
  // passed.
  UINT32 Mask = ~0u;
};

// Leaves Shift and Mask at their defaults, as most of the displays do: the whole value is the
// code, of which the lookup uses the low byte.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowWakeupType = {STR_SMBIOSVIEW_WAKEUP_TYPE, SMBIOS_LOOKUP, WAKEUP_TYPES};
// A bit display: any number of flags can be set together, and each is printed.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowBaseBoardFeatureFlags = {STR_SMBIOSVIEW_BASE_BOARD_FLAGS, SMBIOS_BITS,
                                                                  BASE_BOARD_FEATURE_FLAGS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowBaseBoardType = {STR_SMBIOSVIEW_BASE_BOARD_TYPE, SMBIOS_LOOKUP,
                                                          BASE_BOARD_TYPES};
// Drops bit 7, which SmbiosShowValue reports as the lock: 0x83 is looked up as 0x03, "Desktop",
// and then the lock message follows. The check there compares addresses, so a copy of this
// constant would lose the lock message.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowChassisType = {STR_SMBIOSVIEW_CHASSIS_TYPE, SMBIOS_LOOKUP, CHASSIS_TYPES, 0,
                                                        0x7F};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowChassisStatus = {STR_SMBIOSVIEW_CHASSIS_STATUS, SMBIOS_LOOKUP, CHASSIS_STATES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowChassisSecurityStatus = {STR_SMBIOSVIEW_CHASSIS_SECURITY, SMBIOS_LOOKUP,
                                                                  CHASSIS_SECURITY_STATES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowProcessorType = {STR_SMBIOSVIEW_PROCESSOR_TYPE, SMBIOS_LOOKUP,
                                                          PROCESSOR_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowProcessorUpgrade = {STR_SMBIOSVIEW_PROCESSOR_UPGRADE, SMBIOS_LOOKUP,
                                                             PROCESSOR_UPGRADES};
// Takes the characteristics as a bit field; the table gives bits 1 to 7 a name.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowProcessorCharacteristics = {STR_SMBIOSVIEW_PROCESSOR_CHARACTERISTICS,
                                                                     SMBIOS_BITS, PROCESSOR_CHARACTERISTICS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMcErrorDetectMethod = {STR_SMBIOSVIEW_MC_ERROR_DETECT, SMBIOS_LOOKUP,
                                                                MC_ERROR_DETECT_METHODS};
// Bits, though the detection method just above is a code: the same byte would print quite
// different names through the other display.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMcErrorCorrectCapability = {STR_SMBIOSVIEW_MC_ERROR_CORRECT, SMBIOS_BITS,
                                                                     MC_ERROR_CORRECT_CAPABILITIES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMcInterleaveSupport = {STR_SMBIOSVIEW_MC_INTERLEAVE, SMBIOS_LOOKUP,
                                                                MC_INTERLEAVE_SUPPORT};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMcMemorySpeed = {STR_SMBIOSVIEW_MC_SPEED, SMBIOS_BITS, MC_MEMORY_SPEEDS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMcMemoryVoltage = {STR_SMBIOSVIEW_MC_VOLTAGE, SMBIOS_BITS, MC_MEMORY_VOLTAGES};
// Bits, as a module can be of several types at once, for example both ECC and DIMM at 0x0140.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryModuleType = {STR_SMBIOSVIEW_MODULE_TYPE, SMBIOS_BITS,
                                                             MEMORY_MODULE_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryModuleErrorStatus = {STR_SMBIOSVIEW_MODULE_ERROR_STATUS, SMBIOS_BITS,
                                                                    MEMORY_MODULE_ERROR_STATES};
// Bits, while the other cache displays below use codes.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCacheSramType = {STR_SMBIOSVIEW_CACHE_SRAM_TYPE, SMBIOS_BITS,
                                                          CACHE_SRAM_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCacheErrCorrectingType = {STR_SMBIOSVIEW_CACHE_ERROR_CORRECTING, SMBIOS_LOOKUP,
                                                                   CACHE_ERROR_CORRECTING_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCacheSystemCacheType = {STR_SMBIOSVIEW_CACHE_SYSTEM_TYPE, SMBIOS_LOOKUP,
                                                                 CACHE_SYSTEM_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCacheAssociativity = {STR_SMBIOSVIEW_CACHE_ASSOCIATIVITY, SMBIOS_LOOKUP,
                                                               CACHE_ASSOCIATIVITIES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPortConnectorType = {STR_SMBIOSVIEW_PORT_CONNECTOR_TYPE, SMBIOS_LOOKUP,
                                                              PORT_CONNECTOR_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPortType = {STR_SMBIOSVIEW_PORT_TYPE, SMBIOS_LOOKUP, PORT_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSystemSlotType = {STR_SMBIOSVIEW_SLOT_TYPE, SMBIOS_LOOKUP, SYSTEM_SLOT_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSystemSlotDataBusWidth = {STR_SMBIOSVIEW_SLOT_WIDTH, SMBIOS_LOOKUP,
                                                                   SYSTEM_SLOT_DATA_BUS_WIDTHS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSystemSlotCurrentUsage = {STR_SMBIOSVIEW_SLOT_USAGE, SMBIOS_LOOKUP,
                                                                   SYSTEM_SLOT_USAGES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSystemSlotLength = {STR_SMBIOSVIEW_SLOT_LENGTH, SMBIOS_LOOKUP,
                                                             SYSTEM_SLOT_LENGTHS};
// Together with the next display this covers two separate bytes, each with bits numbered from 0.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSlotCharacteristics1 = {STR_SMBIOSVIEW_SLOT_CHARACTERISTICS1, SMBIOS_BITS,
                                                                 SLOT_CHARACTERISTICS1};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowSlotCharacteristics2 = {STR_SMBIOSVIEW_SLOT_CHARACTERISTICS2, SMBIOS_BITS,
                                                                 SLOT_CHARACTERISTICS2};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowOnboardDeviceType = {STR_SMBIOSVIEW_ONBOARD_DEVICE_TYPE, SMBIOS_LOOKUP,
                                                              ONBOARD_DEVICE_TYPES};
// Used for both the supported types in the structure and the type byte of each log record.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowEventLogType = {STR_SMBIOSVIEW_EVENT_LOG_TYPE, SMBIOS_LOOKUP, EVENT_LOG_TYPES};
// Used for the format byte of the structure's descriptors and again for the one in a record's
// variable data.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowEventLogVarDataFormat = {STR_SMBIOSVIEW_EVENT_LOG_FORMAT, SMBIOS_LOOKUP,
                                                                  EVENT_LOG_VAR_DATA_FORMATS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPostResultsBitmapDw1 = {STR_SMBIOSVIEW_POST_BITMAP_DW1, SMBIOS_BITS,
                                                                 POST_RESULTS_BITMAP};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPostResultsBitmapDw2 = {STR_SMBIOSVIEW_POST_BITMAP_DW2, SMBIOS_BITS,
                                                                 POST_RESULTS_BITMAP};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPmaLocation = {STR_SMBIOSVIEW_PMA_LOCATION, SMBIOS_LOOKUP, PMA_LOCATIONS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPmaUse = {STR_SMBIOSVIEW_PMA_USE, SMBIOS_LOOKUP, PMA_USES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPmaErrorCorrectionType = {STR_SMBIOSVIEW_PMA_ERROR_CORRECTION, SMBIOS_LOOKUP,
                                                                   PMA_ERROR_CORRECTION_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryDeviceFormFactor = {STR_SMBIOSVIEW_DEVICE_FORM_FACTOR, SMBIOS_LOOKUP,
                                                                   MEMORY_DEVICE_FORM_FACTORS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryDeviceType = {STR_SMBIOSVIEW_DEVICE_TYPE, SMBIOS_LOOKUP,
                                                             MEMORY_DEVICE_TYPES};
// Bits, next to a device type that is a code, so the two fields cannot share a display.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryDeviceTypeDetail = {STR_SMBIOSVIEW_DEVICE_TYPE_DETAIL, SMBIOS_BITS,
                                                                   MEMORY_DEVICE_TYPE_DETAILS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemErrorType = {STR_SMBIOSVIEW_MEM_ERROR_TYPE, SMBIOS_LOOKUP, MEM_ERROR_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemErrorGranularity = {STR_SMBIOSVIEW_MEM_ERROR_GRANULARITY, SMBIOS_LOOKUP,
                                                                MEM_ERROR_GRANULARITIES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemErrorOperation = {STR_SMBIOSVIEW_MEM_ERROR_OPERATION, SMBIOS_LOOKUP,
                                                              MEM_ERROR_OPERATIONS};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPointingDeviceType = {STR_SMBIOSVIEW_POINTING_TYPE, SMBIOS_LOOKUP,
                                                               POINTING_DEVICE_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowPointingDeviceInterface = {STR_SMBIOSVIEW_POINTING_INTERFACE, SMBIOS_LOOKUP,
                                                                    POINTING_DEVICE_INTERFACES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowBatteryChemistry = {STR_SMBIOSVIEW_BATTERY_CHEMISTRY, SMBIOS_LOOKUP,
                                                             BATTERY_CHEMISTRIES};
// One byte holds two fields: the location in bits 0 to 4 and the status in bits 5 to 7. The caller
// passes the whole byte to both displays; 0x67 gives 0x07 here, "Motherboard", and 3 in the status
// display, "OK".
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowVoltageProbeLocation = {STR_SMBIOSVIEW_VOLTAGE_PROBE_LOCATION, SMBIOS_LOOKUP,
                                                                 PROBE_LOCATIONS, 0, 0x1F};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowVoltageProbeStatus = {STR_SMBIOSVIEW_VOLTAGE_PROBE_STATUS, SMBIOS_LOOKUP,
                                                               PROBE_STATES, 5, 0x7};
// The cooling device byte is split like the probes' byte, but its low five bits are a device type,
// not a location: 0x65 is status 3, "OK", and type 5, "Chip Fan".
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCoolingDeviceStatus = {STR_SMBIOSVIEW_COOLING_STATUS, SMBIOS_LOOKUP,
                                                                PROBE_STATES, 5, 0x7};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCoolingDeviceType = {STR_SMBIOSVIEW_COOLING_TYPE, SMBIOS_LOOKUP,
                                                              COOLING_DEVICE_TYPES, 0, 0x1F};
// Moves the top three bits down before the mask: 0xA3 >> 5 is 5, "Critical".
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowTemperatureProbeStatus = {STR_SMBIOSVIEW_TEMPERATURE_STATUS, SMBIOS_LOOKUP,
                                                                   PROBE_STATES, 5, 0x7};
// Keeps the low five bits: the same 0xA3 gives 0x03, "Processor".
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowTemperatureProbeLocation = {STR_SMBIOSVIEW_TEMPERATURE_LOCATION, SMBIOS_LOOKUP,
                                                                     PROBE_LOCATIONS, 0, 0x1F};
// For 0x8A the shift gives 4, "Non-critical"; the location display takes 0x0A, "Power Unit", from
// the same byte.
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCurrentProbeStatus = {STR_SMBIOSVIEW_CURRENT_STATUS, SMBIOS_LOOKUP,
                                                               PROBE_STATES, 5, 0x7};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowCurrentProbeLocation = {STR_SMBIOSVIEW_CURRENT_LOCATION, SMBIOS_LOOKUP,
                                                                 PROBE_LOCATIONS, 0, 0x1F};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowManagementDeviceType = {STR_SMBIOSVIEW_MANAGEMENT_DEVICE_TYPE, SMBIOS_LOOKUP,
                                                                 MANAGEMENT_DEVICE_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowManagementDeviceAddrType = {STR_SMBIOSVIEW_MANAGEMENT_ADDRESS_TYPE,
                                                                     SMBIOS_LOOKUP, MANAGEMENT_ADDRESS_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowMemoryChannelType = {STR_SMBIOSVIEW_MEMORY_CHANNEL_TYPE, SMBIOS_LOOKUP,
                                                              MEMORY_CHANNEL_TYPES};
// The table's last row is a range, so this display prints no "Undefined Value".
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowBmcInterfaceType = {STR_SMBIOSVIEW_BMC_INTERFACE_TYPE, SMBIOS_LOOKUP,
                                                             BMC_INTERFACE_TYPES};
constexpr SMBIOS_VALUE_DISPLAY SmbiosShowStructureType = {STR_SMBIOSVIEW_STRUCTURE_TYPE, SMBIOS_LOOKUP,
                                                          STRUCTURE_TYPES};

namespace {

// Prints the text for one code. The lookup's result is ignored because a code without a row leaves
// "Undefined Value" in the buffer, which is then printed like a name.
void ShowLookup(SMBIOS_VALUE_TABLE Table, UINT8 Key) {
  // Starts out all zero, so the buffer is a valid empty string even before the lookup writes to
  // it.
  CHAR16 Buffer[LOOKUP_BUFFER_CHARS] = {};
  SmbiosLookupValueTable(Table, Key, Buffer, LOOKUP_BUFFER_CHARS);
  FormatConsolePrint(u"%s", Buffer);
}

// Searches in order for the whole code and returns the table's own string, or nullptr when there
// is no row; the caller has to test for that.
const CHAR16* FamilyName(std::span<const PROCESSOR_FAMILY_NAME> Names, UINT16 Code) {
  for (const PROCESSOR_FAMILY_NAME& Row : Names) {
    if (Row.Code == Code) return Row.Name;
  }
  return nullptr;
}

// The common part of both family displays, with the same levels of detail as SmbiosShowValue. It
// differs in its 16-bit code and in its own message for a code without a row.
void ShowFamily(std::span<const PROCESSOR_FAMILY_NAME> Names, UINT16 Code, UINT8 Option) {
  SmbiosSay(STR_SMBIOSVIEW_PROCESSOR_FAMILY);
  if (Option < SHOW_DETAIL) {
    // At SHOW_NONE the title is all that is printed; at the levels between that and SHOW_DETAIL
    // the raw code follows it.
    if (Option > SHOW_NONE) FormatConsolePrint(u"0x%x\n", UINT32(Code));
    return;
  }
  if (const CHAR16* Name = FamilyName(Names, Code))
    FormatConsolePrint(u"%s\n", Name);
  else
    SmbiosSay(STR_SMBIOSVIEW_PROCESSOR_FAMILY_UNDEFINED);
}

}  // namespace

// Writes the text of the first row that matches, with a newline, and returns Key. With no match it
// writes "Undefined Value" and returns ~0u, which cannot be mistaken for an 8-bit key. Buffer must
// have room for at least one character, since the terminator is written without a further check.
UINT32 SmbiosLookupValueTable(SMBIOS_VALUE_TABLE Table, UINT8 Key, CHAR16* Buffer, UINTN BufferChars) {
  for (const SMBIOS_VALUE_ROW& Row : Table) {
    // A row's key holds either one code or the two ends of a range, told apart by its bytes.
    const UINT8 Low = UINT8(Row.Key), High = UINT8(Row.Key >> 8);
    // A high byte above the low byte makes a range: 0x2720 matches 0x20 to 0x27. Otherwise the
    // whole key is compared, so 0xFF, with a high byte of 0, matches 0xFF alone. A range needs two
    // different ends: 0x3030 would match nothing, as no 8-bit key equals it.
    const bool Matches = High > Low ? Low <= Key && Key <= High : Row.Key == Key;
    if (!Matches) continue;
    UINTN Length = 0;
    // Stops one place before the end of the buffer to keep room for the terminator, so a long text
    // is cut rather than written past the buffer.
    for (; Row.Text[Length] && Length + 1 < BufferChars; ++Length) Buffer[Length] = Row.Text[Length];
    // The newline is added just when it and the terminator both fit. With BufferChars 4, "USB"
    // fills three places and the newline is dropped; with 5 it is kept.
    if (Length + 1 < BufferChars) Buffer[Length++] = u'\n';
    Buffer[Length] = 0;
    // Leaves at the first match, so where rows overlap the earlier one wins.
    return Key;
  }
  // Has its own newline, so a missing row ends its line just as a found one does.
  StrCopySafe(Buffer, BufferChars, u"Undefined Value\n");
  // All bits set, a value outside the range of Key.
  return ~0u;
}

// Prints the name of each set bit that has a row, then reports the bits left over. With
// PROCESSOR_CHARACTERISTICS and 0x0005, bit 2 prints " 64-bit Capable | ", and bit 0, which has no
// row, stays in Remaining and is reported as 0x1.
void SmbiosPrintBitField(SMBIOS_VALUE_TABLE Table, UINT32 Value) {
  // Holds the set bits not named yet; what is left after the loop has no row.
  UINT32 Remaining = Value;
  bool Printed = false;
  for (const SMBIOS_VALUE_ROW& Row : Table) {
    // Keys of 32 and up are skipped before the shift, as shifting a 32-bit value that far is
    // undefined; this also passes over range rows. The test reads Remaining, so a second row for
    // the same bit would not print.
    if (Row.Key >= 32 || (Remaining >> Row.Key & 1) == 0) continue;
    FormatConsolePrint(u"%s | ", Row.Text);
    // The unsigned 1u matters for bit 31, the last row of the POST bitmap.
    Remaining &= ~(1u << Row.Key);
    Printed = true;
  }
  // Also reached when bits are set but none has a row; then both this message and the reserved
  // bits are printed.
  if (!Printed) SmbiosSay(STR_SMBIOSVIEW_NO_INFO);
  // The leftover bits keep their places, so the number can be compared directly with the raw
  // value.
  if (Remaining) SmbiosSay(STR_SMBIOSVIEW_RESERVED_BITS_SET, Remaining);
  // Ends the line here because the names are printed with separators and no newline.
  FormatConsolePrint(u"\n");
}

// Every SMBIOS_VALUE_DISPLAY is shown through here: title, then the field cut out of Value, as a
// number or as names depending on Option. The caller passes the whole byte or word, not a value
// already shifted, since the display's Shift and Mask are applied here.
void SmbiosShowValue(const SMBIOS_VALUE_DISPLAY& Display, UINT32 Value, UINT8 Option) {
  SmbiosSay(Display.Title);
  // The shift binds tighter than the mask, so Mask applies to the bits after they have moved down:
  // 0x67 with shift 5 and mask 0x7 gives 3.
  const UINT32 Shown = Value >> Display.Shift & Display.Mask;
  if (Option < SHOW_DETAIL) {
    // Prints the field cut out, not the whole value: a probe byte 0x67 shows 0x3 as its status.
    if (Option > SHOW_NONE) FormatConsolePrint(u"0x%x\n", Shown);
    return;
  }
  if (Display.Kind == SMBIOS_BITS) {
    SmbiosPrintBitField(Display.Table, Shown);
  } else {
    // The lookup key is 8 bits wide, so higher bits are dropped: 0x0103 would be looked up as
    // 0x03. A field with wider codes needs its own path, as SmbiosShowSystemManagementType has.
    ShowLookup(Display.Table, UINT8(Shown));
  }
  // Tests Value because the mask has already removed bit 7 from Shown. The display is recognised
  // by its address, and the lower levels of detail return before this point, so the lock is named
  // just at SHOW_DETAIL.
  if (&Display == &SmbiosShowChassisType && (Value & 0x80)) SmbiosSay(STR_SMBIOSVIEW_CHASSIS_LOCK);
}

// Sorts a 32-bit management type into ranges before any table search. SmbiosShowValue would cut it
// to 8 bits, so that 0x00010005 would wrongly appear as the +12V entry. The tests run from the
// highest range down, and each relies on those before it having failed.
void SmbiosShowSystemManagementType(UINT32 Value, UINT8 Option) {
  SmbiosSay(STR_SMBIOSVIEW_MANAGEMENT_TYPES);
  if (Option < SHOW_DETAIL) {
    // Prints all 32 bits, as there is no shift or mask for this value.
    if (Option > SHOW_NONE) FormatConsolePrint(u"0x%x\n", Value);
    return;
  }
  // The top bit must be tested first: 0x80000001 is also above 0x1FFFF and would otherwise be
  // called reserved. Below it, 0x20000 and up are reserved, 0x10000 to 0x1FFFF are out-of-range
  // reports, 0x31 to 0xFFFF are reserved again, and 0 to 0x30 go to the table, where the cut to 8
  // bits loses nothing.
  if (Value & 0x80000000)
    SmbiosSay(STR_SMBIOSVIEW_MANAGEMENT_OEM);
  else if (Value > 0x1FFFF)
    SmbiosSay(STR_SMBIOSVIEW_MANAGEMENT_RESERVED);
  else if (Value >= 0x10000)
    SmbiosSay(STR_SMBIOSVIEW_MANAGEMENT_OUT_OF_RANGE);
  else if (Value > 0x30)
    SmbiosSay(STR_SMBIOSVIEW_MANAGEMENT_RESERVED);
  else
    ShowLookup(SYSTEM_MANAGEMENT_TYPES, UINT8(Value));
}

// The 8-bit field is widened to the 16-bit code without change and searched in the one-byte
// families alone.
void SmbiosShowProcessorFamily(UINT8 Family, UINT8 Option) { ShowFamily(PROCESSOR_FAMILIES, Family, Option); }
// Does not fall back to the first table: a one-byte family code passed here, such as 0xB3, is
// shown as undefined, so the caller has to choose the function that fits the field.
void SmbiosShowProcessorFamily2(UINT16 Family, UINT8 Option) { ShowFamily(PROCESSOR_FAMILIES2, Family, Option); }
