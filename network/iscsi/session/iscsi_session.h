// The iSCSI initiator's records and its session engine: the stored settings, the per-controller context, the
// session with its one connection over a TCP4 child, the login with CHAP and the operational negotiation, and
// the SCSI commands of the full-feature phase. All integers on the wire are big-endian.
#pragma once

#include <cstddef>

#include "foundation/collections/lists.h"
#include "libraries/net/packet_buffer.h"
#include "uefi/network/tcp4.h"
#include "uefi/storage/ext_scsi_pass_thru.h"

struct EFI_DEVICE_PATH_PROTOCOL;

// ---- Stored settings -----------------------------------------------------------------------------------------

constexpr UINTN ISCSI_NAME_MAX_SIZE = 224;  // initiator and target names, with their NUL
constexpr UINT16 ISCSI_WELL_KNOWN_PORT = 3260;
constexpr UINT32 ISCSI_VARIABLE_ATTRIBUTES = 3;  // non-volatile, boot services
constexpr UINTN ISCSI_CHAP_NAME_SIZE = 127;
constexpr UINTN ISCSI_CHAP_SECRET_SIZE = 17;          // up to 16 characters and the NUL
constexpr UINTN ISCSI_MAC_TEXT_MAX = 32 * 3 + 5 + 1;  // "XX-" per byte, "\\vvvv" and the NUL

enum ISCSI_CHAP_TYPE : UINT8 { ISCSI_CHAP_NONE = 0, ISCSI_CHAP_ONE_WAY = 1, ISCSI_CHAP_MUTUAL = 2 };

#pragma pack(push, 1)
// The per-controller session record, variable named by the MAC text under the initiator name protocol's GUID.
struct ISCSI_PORT_CONFIG {
  UINT8 Enabled;
  UINT8 InitiatorFromDhcp;
  EFI_IPv4_ADDRESS InitiatorAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Gateway;
  UINT8 TargetFromDhcp;
  CHAR8 TargetName[ISCSI_NAME_MAX_SIZE];
  EFI_IPv4_ADDRESS TargetAddress;
  UINT16 TargetPort;  // little-endian as stored
  UINT8 BootLun[8];   // SCSI order: four big-endian 16-bit groups
  UINT8 Isid[6];
};
static_assert(sizeof(ISCSI_PORT_CONFIG) == 259);
static_assert(offsetof(ISCSI_PORT_CONFIG, TargetFromDhcp) == 14);
static_assert(offsetof(ISCSI_PORT_CONFIG, TargetAddress) == 239);
static_assert(offsetof(ISCSI_PORT_CONFIG, TargetPort) == 243);
static_assert(offsetof(ISCSI_PORT_CONFIG, Isid) == 253);

// The per-controller CHAP record: same variable name, vendor ISCSI_CHAP_CONFIG_GUID.
struct ISCSI_CHAP_SETTINGS {
  UINT8 ChapType;  // ISCSI_CHAP_TYPE
  CHAR8 ChapName[ISCSI_CHAP_NAME_SIZE];
  CHAR8 ChapSecret[ISCSI_CHAP_SECRET_SIZE];
  CHAR8 ReverseChapName[ISCSI_CHAP_NAME_SIZE];
  CHAR8 ReverseChapSecret[ISCSI_CHAP_SECRET_SIZE];
};
static_assert(sizeof(ISCSI_CHAP_SETTINGS) == 289);
static_assert(offsetof(ISCSI_CHAP_SETTINGS, ChapSecret) == 128);
static_assert(offsetof(ISCSI_CHAP_SETTINGS, ReverseChapName) == 145);
static_assert(offsetof(ISCSI_CHAP_SETTINGS, ReverseChapSecret) == 272);

// One entry of "iSCSIDeviceList" (vendor ISCSI_CONFIG_FORMSET_GUID), which is a u8 count and that many entries.
struct ISCSI_NIC_LIST_ENTRY {
  UINT8 Mac[32];  // only the first MacSize bytes are meaningful
  UINT8 MacSize;
  UINT16 VlanId;  // little-endian, 0 untagged
};
static_assert(sizeof(ISCSI_NIC_LIST_ENTRY) == 35);

struct ISCSI_NIC_LIST_VARIABLE {
  UINT8 Count;
  ISCSI_NIC_LIST_ENTRY Entries[1];  // Count entries
};
static_assert(offsetof(ISCSI_NIC_LIST_VARIABLE, Entries) == 1);
#pragma pack(pop)

constexpr CHAR16 ISCSI_INITIATOR_NAME_VARIABLE[] = u"I_NAME";
constexpr CHAR16 ISCSI_NIC_LIST_VARIABLE_NAME[] = u"iSCSIDeviceList";

// ---- CHAP and MD5 -------------------------------------------------------------------------------------------

constexpr UINTN ISCSI_CHAP_CHALLENGE_MAX = 1024;
constexpr UINTN ISCSI_CHAP_RESPONSE_SIZE = 16;
constexpr UINT8 ISCSI_CHAP_ALGORITHM_MD5 = 5;

struct ISCSI_CHAP_STATE {
  ISCSI_CHAP_SETTINGS Settings;
  UINT32 ReceivedIdentifier;
  UINT8 ReceivedChallenge[ISCSI_CHAP_CHALLENGE_MAX];
  UINT32 ReceivedChallengeLength;
  UINT8 Response[ISCSI_CHAP_RESPONSE_SIZE];
  UINT32 OwnIdentifier;  // low byte random, the others 0
  UINT8 OwnChallenge[ISCSI_CHAP_CHALLENGE_MAX];
  UINT32 OwnChallengeLength;
};

// CHAP steps of a connection's security stage.
enum ISCSI_CHAP_STEP : UINT8 {
  ISCSI_CHAP_INITIAL = 0,
  ISCSI_CHAP_SEND_ALGORITHM = 1,
  ISCSI_CHAP_RECEIVE_CHALLENGE = 2,
  ISCSI_CHAP_SEND_RESPONSE = 3,
  ISCSI_CHAP_VERIFY_TARGET = 4,
};

struct MD5_STATE {
  EFI_STATUS Status;  // an error, or EFI_ALREADY_STARTED once the digest was produced
  UINT64 TotalLength;
  UINT32 A, B, C, D;
  UINT8 Block[64];
  UINT64 BlockLength;
};

constexpr UINTN MD5_DIGEST_SIZE = 16;

// ---- TCP connection I/O ---------------------------------------------------------------------------------------

struct ISCSI_TCP_IO {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE Tcp4ChildHandle;
  EFI_TCP4_PROTOCOL* Tcp4;
  EFI_TCP4_CONNECTION_TOKEN ConnectToken;
  EFI_TCP4_IO_TOKEN TransmitToken;
  EFI_TCP4_IO_TOKEN ReceiveToken;
  EFI_TCP4_CLOSE_TOKEN CloseToken;
  BOOLEAN ConnectDone;
  BOOLEAN TransmitDone;
  BOOLEAN ReceiveDone;
  BOOLEAN CloseDone;
};

struct ISCSI_TCP_CONFIG {
  EFI_IPv4_ADDRESS LocalAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Gateway;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;  // host order
};

// ---- Session and connection ------------------------------------------------------------------------------------

constexpr UINT32 ISCSI_SESSION_SIGNATURE = SIGNATURE_32('I', 'S', 'S', 'N');
constexpr UINT32 ISCSI_CONNECTION_SIGNATURE = SIGNATURE_32('I', 'S', 'C', 'N');
constexpr UINT32 ISCSI_NIC_CONTEXT_SIGNATURE = SIGNATURE_32('I', 'S', 'D', 'A');

enum ISCSI_SESSION_STATUS : UINT8 { ISCSI_SESSION_FREE = 0, ISCSI_SESSION_LOGGED_IN = 1, ISCSI_SESSION_FAILED = 2 };
enum ISCSI_CONNECTION_STATUS : UINT8 { ISCSI_CONNECTION_FREE = 0, ISCSI_CONNECTION_IN_LOGIN = 2 };
enum ISCSI_STAGE : UINT8 { ISCSI_SECURITY_NEGOTIATION = 0, ISCSI_OPERATIONAL_NEGOTIATION = 1, ISCSI_FULL_FEATURE = 3 };

// What the initiator declares and the largest data segment it accepts from the target besides Data-In.
constexpr UINT32 ISCSI_MAX_RECV_DATA_SEGMENT = 65536;
// The smallest MaxRecvDataSegmentLength a target may declare.
constexpr UINT32 ISCSI_MIN_RECV_DATA_SEGMENT = 512;
constexpr UINT32 ISCSI_DEFAULT_TARGET_RECV_DATA_SEGMENT = 8192;
constexpr UINT32 ISCSI_LOGIN_TEXT_MAX = 8192;
// The time that a TCP connect and each login response may take: 16 s in 100 ns units.
constexpr UINT64 ISCSI_LOGIN_TIMEOUT = 160000000;

struct ISCSI_SESSION_STATE {
  UINT32 Signature;
  ISCSI_PORT_CONFIG Config;
  EFI_IPv4_ADDRESS PrimaryDns;
  EFI_IPv4_ADDRESS SecondaryDns;
  EFI_IPv4_ADDRESS DhcpServer;
  ISCSI_CHAP_STATE Chap;
  CHAR8 InitiatorName[ISCSI_NAME_MAX_SIZE];
  UINTN InitiatorNameSize;
  UINT8 State;  // ISCSI_SESSION_STATUS
  UINT8 Isid[6];
  UINT16 Tsih;
  UINT32 CmdSn;
  UINT32 ExpCmdSn;
  UINT32 MaxCmdSn;
  UINT32 InitiatorTaskTag;
  UINT16 NextCid;
  LIST_LINK Connections;
  UINT32 ConnectionCount;
  LIST_LINK Tasks;
  UINT16 TargetPortalGroupTag;
  // The initiator's offer, and after the login the negotiated values.
  UINT32 MaxConnections;
  UINT8 InitialR2T;
  UINT8 ImmediateData;
  UINT32 MaxBurstLength;
  UINT32 FirstBurstLength;
  UINT32 DefaultTime2Wait;
  UINT32 DefaultTime2Retain;
  UINT16 MaxOutstandingR2T;
  UINT8 DataPduInOrder;
  UINT8 DataSequenceInOrder;
  UINT8 ErrorRecoveryLevel;
};

struct ISCSI_TCP_CONNECTION {
  UINT32 Signature;
  LIST_LINK Link;
  EFI_EVENT TimeoutEvent;  // EVT_TIMER without notify; only tested with CheckEvent
  ISCSI_SESSION_STATE* Session;
  UINT8 State;         // ISCSI_CONNECTION_STATUS
  UINT8 CurrentStage;  // ISCSI_STAGE
  UINT8 NextStage;
  UINT8 ChapStep;  // ISCSI_CHAP_STEP
  UINT8 PartialResponse;
  UINT8 TransitInitiated;
  UINT16 Cid;
  UINT32 ExpStatSn;
  NET_PACKET_QUEUE ResponseQueue;
  ISCSI_TCP_IO TcpIo;
  UINT32 MaxRecvDataSegmentLength;
  UINT32 HeaderDigest;  // 0 none, 1 CRC32C
  UINT32 DataDigest;
};

#define ISCSI_CONNECTION_FROM_LINK(Entry) BASE_CR(Entry, ISCSI_TCP_CONNECTION, Link)

struct ISCSI_TEXT_PAIR {
  LIST_LINK Link;
  CHAR8* Key;
  CHAR8* Value;
};

struct ISCSI_DATA_IN_CONTEXT {
  UINT8* Data;
  UINT32 Length;
};

// ---- SCSI tasks -----------------------------------------------------------------------------------------------

struct ISCSI_XFER_CONTEXT {
  UINT32 TargetTransferTag;
  UINT32 Offset;         // of the next byte to send in the request's output data
  UINT32 DesiredLength;  // still to send in the current sequence
};

struct ISCSI_TASK {
  LIST_LINK Link;
  UINT32 ExpectedDataSn;  // of Data-In PDUs and of R2T PDUs, one counter for both
  BOOLEAN StatusTransferred;
  UINT32 InitiatorTaskTag;
  UINT32 CmdSn;
  ISCSI_XFER_CONTEXT Transfer;
  ISCSI_TCP_CONNECTION* Connection;
};

// ---- The per-controller context --------------------------------------------------------------------------------

struct ISCSI_NIC_CONTEXT {
  UINT32 Signature;
  EFI_HANDLE ImageHandle;  // the driver-binding handle
  EFI_HANDLE ControllerHandle;
  UINTN Marker;  // its address is the interface of ISCSI_PRIVATE_TAG_GUID on the controller
  EFI_HANDLE Tcp4ChildHandle;
  EFI_EVENT ExitBootServicesEvent;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL PassThru;
  EFI_EXT_SCSI_PASS_THRU_MODE PassThruMode;
  EFI_HANDLE PassThruHandle;
  EFI_DEVICE_PATH_PROTOCOL* ConnectionDevicePath;
  ISCSI_SESSION_STATE Session;
  BOOLEAN Started;  // the start succeeded: the boot firmware table lists only such controllers
};

#define ISCSI_NIC_CONTEXT_FROM_MARKER(Pointer) BASE_CR(Pointer, ISCSI_NIC_CONTEXT, Marker)
#define ISCSI_NIC_CONTEXT_FROM_PASS_THRU(Pointer) BASE_CR(Pointer, ISCSI_NIC_CONTEXT, PassThru)
#define ISCSI_NIC_CONTEXT_FROM_SESSION(Pointer) BASE_CR(Pointer, ISCSI_NIC_CONTEXT, Session)

// ---- Stored settings, the initiator name and text routines -------------------------------------------------------

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL;
EFI_STATUS EFIAPI IscsiInitiatorNameGet(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
// Lower-cases the caller's buffer in place.
EFI_STATUS EFIAPI IscsiInitiatorNameSet(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
// Lower-cases Length characters of Name in place; then only "iqn." names of a-z, 0-9, '-', '.', ':' pass.
EFI_STATUS IscsiNameCheck(CHAR8* Name, UINTN Length);

BOOLEAN IscsiNicUsesDhcp(EFI_HANDLE Controller);
// Reads the controller's records into the context's session; a record of the wrong size, or a text without its
// NUL, is a failed read. Runs DHCP when the initiator address comes from it.
EFI_STATUS IscsiLoadSessionConfig(ISCSI_NIC_CONTEXT* Context);
// One DHCPv4 exchange for the initiator's address, and the target's when it comes from DHCP too. Config is the
// one inside a session record, whose DNS and DHCP server addresses follow it.
EFI_STATUS IscsiDhcpConfigure(EFI_HANDLE ImageHandle, EFI_HANDLE Controller, ISCSI_PORT_CONFIG* Config);
// Reads one settings variable of exactly Size bytes (EFI_NOT_FOUND, its read failure, or EFI_VOLUME_CORRUPTED for
// another size).
EFI_STATUS IscsiReadSettings(const CHAR16* Name, const EFI_GUID* Vendor, void* Record, UINTN Size);
// The MAC text that names the controller's records; Name holds ISCSI_MAC_TEXT_MAX characters.
EFI_STATUS IscsiControllerVariableName(EFI_HANDLE Controller, CHAR16* Name);
// TRUE when a NUL lies within the Size bytes of Text.
BOOLEAN IscsiTextIsEnded(const CHAR8* Text, UINTN Size);
// Both records checked for the NULs that end their texts.
BOOLEAN IscsiPortConfigIsSound(const ISCSI_PORT_CONFIG* Config);
BOOLEAN IscsiChapSettingsAreSound(const ISCSI_CHAP_SETTINGS* Settings);

// Text receives at most ISCSI_MAC_TEXT_MAX characters.
void IscsiFormatMacString(const UINT8* Mac, UINTN Size, UINT16 VlanId, CHAR16* Text);
EFI_STATUS IscsiParseIpv4(const CHAR8* Ascii, EFI_IPv4_ADDRESS* Address);
UINT8 IscsiMaskPrefixLength(const EFI_IPv4_ADDRESS* Mask);
EFI_STATUS IscsiParseLun(const CHAR8* Ascii, UINT8* Lun);
// Text holds at least 21 characters.
void IscsiPrintLun(const UINT8* Lun, CHAR16* Text);
void IscsiTrimChar(CHAR16* Text, CHAR16 Char);
void IscsiAsciiToUcs2(const CHAR8* Ascii, CHAR16* Ucs2);
void IscsiUcs2ToAscii(const CHAR16* Ucs2, CHAR8* Ascii);
EFI_STATUS IscsiBytesToHexText(const UINT8* Bytes, UINTN Count, CHAR8* Text, UINTN* TextSize);
EFI_STATUS IscsiHexTextToBytes(UINT8* Bytes, UINTN* Count, const CHAR8* Text);
void IscsiRandomBytes(UINT8* Buffer, UINTN Count);

// ---- TCP connection I/O ---------------------------------------------------------------------------------------

EFI_STATUS IscsiTcpOpen(EFI_HANDLE ImageHandle, EFI_HANDLE ControllerHandle, const ISCSI_TCP_CONFIG* Config,
                        ISCSI_TCP_IO* TcpIo);
void IscsiTcpClose(ISCSI_TCP_IO* TcpIo);
EFI_STATUS IscsiTcpConnect(ISCSI_TCP_IO* TcpIo, EFI_EVENT TimeoutEvent);
// Polls at most this many rounds for the abort to complete, since it also runs while boot services end.
constexpr UINTN ISCSI_ABORT_POLLS = 10000;
void IscsiTcpAbort(ISCSI_TCP_IO* TcpIo);
// The packet stays owned by the caller.
EFI_STATUS IscsiTcpSend(ISCSI_TCP_IO* TcpIo, NET_PACKET_BUFFER* Packet);
// Fills the packet's data area completely; a fired timer cancels the receive and gives EFI_TIMEOUT.
EFI_STATUS IscsiTcpReceive(ISCSI_TCP_IO* TcpIo, NET_PACKET_BUFFER* Packet, BOOLEAN AsyncMode, EFI_EVENT TimeoutEvent);

// Arms a timer relative after clearing a signal left from an earlier use; and cancels one with its signal.
EFI_STATUS IscsiArmTimer(EFI_EVENT TimeoutEvent, UINT64 Timeout);
void IscsiDisarmTimer(EFI_EVENT TimeoutEvent);

// ---- Session, connection, login and negotiation ------------------------------------------------------------------

void IscsiSessionReset(ISCSI_SESSION_STATE* Session, BOOLEAN Recovery);
void IscsiSessionAddConnection(ISCSI_SESSION_STATE* Session, ISCSI_TCP_CONNECTION* Connection);
void IscsiSessionDropConnection(ISCSI_TCP_CONNECTION* Connection);
ISCSI_TCP_CONNECTION* IscsiConnectionCreate(ISCSI_NIC_CONTEXT* Context, ISCSI_SESSION_STATE* Session);
void IscsiConnectionAbortTcp(ISCSI_TCP_CONNECTION* Connection);
void IscsiConnectionDestroy(ISCSI_TCP_CONNECTION* Connection);

// EFI_MEDIA_CHANGED after a redirection has replaced the target's address.
EFI_STATUS IscsiLoginSession(ISCSI_NIC_CONTEXT* Context);
EFI_STATUS IscsiConnectAndLogin(ISCSI_TCP_CONNECTION* Connection);
EFI_STATUS IscsiLoginSendRequest(ISCSI_TCP_CONNECTION* Connection);
EFI_STATUS IscsiLoginReceiveResponse(ISCSI_TCP_CONNECTION* Connection);
NET_PACKET_BUFFER* IscsiLoginBuildRequest(ISCSI_TCP_CONNECTION* Connection);
EFI_STATUS IscsiLoginHandleResponse(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu);
EFI_STATUS IscsiLoginRedirect(ISCSI_SESSION_STATE* Session, CHAR8* Data, UINT32 Length);
EFI_STATUS IscsiNegotiationOffer(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu);
EFI_STATUS IscsiNegotiationCheck(ISCSI_TCP_CONNECTION* Connection);

EFI_STATUS IscsiSessionTearDown(ISCSI_SESSION_STATE* Session);
// For the exit-boot-services notify: aborts the TCP connection within a bounded wait and marks the session
// failed; frees nothing, since no pool may be freed there.
void IscsiSessionAbandon(ISCSI_SESSION_STATE* Session);
EFI_STATUS IscsiSessionRelogin(ISCSI_NIC_CONTEXT* Context);

// The free callback of packet buffers that wrap blocks they do not own.
void IscsiNoOpFree(void* Argument);
// The free callback of a gathered PDU: Argument is the pool list head of its pieces, released with it.
void IscsiPduListFree(void* Argument);
// Copies the 48-byte basic header out of a PDU; FALSE when the PDU is shorter.
BOOLEAN IscsiPduCopyHeader(const NET_PACKET_BUFFER* Pdu, UINT8* Header);
EFI_STATUS IscsiPduReceive(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER** Pdu, ISCSI_DATA_IN_CONTEXT* DataIn,
                           BOOLEAN HeaderDigest, BOOLEAN DataDigest, EFI_EVENT TimeoutEvent);
EFI_STATUS IscsiPduAddKey(NET_PACKET_BUFFER* Pdu, const CHAR8* Key, const CHAR8* Value);
EFI_STATUS IscsiPduPadData(NET_PACKET_BUFFER* Pdu, UINT32 Length);
// Cuts Text in place; NULL for a malformed text or no memory.
LIST_LINK* IscsiKeyListParse(CHAR8* Text, UINT32 Length);
CHAR8* IscsiKeyListTake(LIST_LINK* List, const CHAR8* Key);
void IscsiKeyListFree(LIST_LINK* List);
EFI_STATUS IscsiCheckSequence(UINT32* ExpectedSn, UINT32 ReceivedSn);
void IscsiUpdateCommandWindow(ISCSI_SESSION_STATE* Session, UINT32 MaxCmdSn, UINT32 ExpCmdSn);

// Takes one PDU as the wire delivered it (header and data segment, with padding) and handles it as the receive
// path and the handlers would: a login response before the full-feature phase, else a PDU of Task. Data-In
// lands in Request's input buffer. The entry point of the PDU fuzzer.
EFI_STATUS IscsiPduHandleBytes(ISCSI_TCP_CONNECTION* Connection, ISCSI_TASK* Task,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request, const UINT8* Lun,
                               const UINT8* Bytes, UINT32 Length);

// ---- SCSI commands --------------------------------------------------------------------------------------------

EFI_STATUS IscsiTaskCreate(ISCSI_TCP_CONNECTION* Connection, ISCSI_TASK** Task);
void IscsiTaskFree(ISCSI_TASK* Task);
NET_PACKET_BUFFER* IscsiDataSegmentWrap(UINT8* Data, UINT32 Length);
NET_PACKET_BUFFER* IscsiPduBuildScsiCommand(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request, const UINT8* Lun,
                                            ISCSI_TASK* Task);
NET_PACKET_BUFFER* IscsiPduBuildDataOut(UINT8* Data, UINT32 Length, UINT32 DataSn, ISCSI_TASK* Task, const UINT8* Lun);
// Cuts the transfer context's desired length into Data-Out PDUs of at most the target's segment length.
EFI_STATUS IscsiPduBuildDataOutList(UINT8* Data, ISCSI_TASK* Task, const UINT8* Lun, LIST_LINK* List);
EFI_STATUS IscsiSendDataOutList(UINT8* Data, const UINT8* Lun, ISCSI_TASK* Task);
EFI_STATUS IscsiHandleDataIn(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task,
                             EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request);
EFI_STATUS IscsiHandleR2t(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task, const UINT8* Lun,
                          EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request);
EFI_STATUS IscsiHandleScsiResponse(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task,
                                   EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request);
EFI_STATUS IscsiHandleNopIn(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task);
// Hands one PDU of the full-feature phase to its handler by opcode.
EFI_STATUS IscsiTaskDispatchPdu(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task, const UINT8* Lun,
                                EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request);
// Target is unused: the session has one target. Lun is the 8 bytes in SCSI order.
EFI_STATUS IscsiRunScsiCommand(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru, const UINT8* Target, const UINT8* Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request);

// ---- CHAP and MD5 -----------------------------------------------------------------------------------------------

EFI_STATUS ChapAddInitiatorKeys(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu);
EFI_STATUS ChapHandleTargetKeys(ISCSI_TCP_CONNECTION* Connection);
EFI_STATUS ChapComputeResponse(UINT32 Identifier, const CHAR8* Secret, UINT32 SecretLength, const UINT8* Challenge,
                               UINT32 ChallengeLength, UINT8* Response);
EFI_STATUS ChapVerifyTarget(ISCSI_CHAP_STATE* Chap, const UINT8* TargetResponse);

EFI_STATUS ChapMd5Start(MD5_STATE* State);
EFI_STATUS ChapMd5Add(MD5_STATE* State, const void* Data, UINTN Length);
EFI_STATUS ChapMd5Finish(MD5_STATE* State, UINT8* Digest);
