// The variable services: argument and attribute rules, read-only and locked variables, the secure-boot mode
// variables and the checks on time-based authenticated writes, over the two stores.
#include "firmware-core/variables/variable_services.h"

#include "firmware-core/variables/store.h"
#include "foundation/byte_reader.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "pi/arch_protocols.h"
#include "tolv/boot_manager.h"
#include "tolv/pcd.h"
#include "tolv/secure_boot.h"
#include "tolv/variable_lock.h"
#include "uefi/global_variable.h"
#include "uefi/images/image_authentication.h"

namespace {
constexpr const EFI_GUID& IMAGE_SECURITY_DATABASE_GUID = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr const EFI_GUID& CERT_TYPE_PKCS7_GUID = EFI_CERT_TYPE_PKCS7_GUID;

constexpr UINT32 ACCESS_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                     EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 UNSUPPORTED_ATTRIBUTES =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 KNOWN_ATTRIBUTES = ACCESS_ATTRIBUTES | UNSUPPORTED_ATTRIBUTES | EFI_VARIABLE_APPEND_WRITE;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 VOLATILE_BANK_SIZE = 0x40000;
constexpr UINT32 MEMORY_NV_BANK_SIZE = 0x40000;
constexpr UINT64 MAX_BANK_SIZE = 0x100000;

// The variables this store keeps itself; callers may read but never write them.
struct OWN_VARIABLE {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  bool ReadOnly;
};
constexpr OWN_VARIABLE OWN_VARIABLES[] = {
    {u"SetupMode", &EFI_GLOBAL_VARIABLE, true},
    {u"SecureBoot", &EFI_GLOBAL_VARIABLE, true},
    {u"AuditMode", &EFI_GLOBAL_VARIABLE, false},
    {u"DeployedMode", &EFI_GLOBAL_VARIABLE, false},
};

// Variables that only a time-based authenticated write may change.
struct KEY_DATABASE {
  const CHAR16* Name;
  const EFI_GUID* Guid;
};
constexpr KEY_DATABASE KEY_DATABASES[] = {
    {u"PK", &EFI_GLOBAL_VARIABLE},           {u"KEK", &EFI_GLOBAL_VARIABLE},
    {u"db", &IMAGE_SECURITY_DATABASE_GUID},  {u"dbx", &IMAGE_SECURITY_DATABASE_GUID},
    {u"dbt", &IMAGE_SECURITY_DATABASE_GUID}, {u"dbr", &IMAGE_SECURITY_DATABASE_GUID},
};

#pragma pack(push, 1)
// The descriptor that leads the data of a time-based authenticated write.
struct AUTHENTICATION_DESCRIPTOR {
  EFI_TIME TimeStamp;
  UINT32 Length;  // of the certificate: this header, the type GUID and the signed data
  UINT16 Revision;
  UINT16 CertificateType;
  EFI_GUID CertType;
};
#pragma pack(pop)
static_assert(sizeof(AUTHENTICATION_DESCRIPTOR) == 40);
constexpr UINTN CERTIFICATE_HEADER_SIZE = 24;

struct LOCKED_VARIABLE {
  EFI_GUID Guid;
  CHAR16* Name;
  UINTN NameSize;
};

struct VARIABLE_SERVICES {
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  VARIABLE_STORE NonVolatile;
  VARIABLE_STORE Volatile;
  VARIABLE_STORAGE* Storage;
  UINT64 NextOrder;
  BOOLEAN AtRuntime;
  BOOLEAN LocksInForce;
  LOCKED_VARIABLE* Locks;
  UINTN LockCount;
  UINTN LockCapacity;
  VARIABLE_LOCK_PROTOCOL LockProtocol;
  PCD_TOKEN_PROTOCOL* Tokens;  // without a medium: where the boot manager left the event of a change
  EFI_EVENT TokensEvent;
  void* TokensRegistration;
};

VARIABLE_SERVICES Services;

// Bytes of Name with its NUL, looking no further than Limit bytes; 0 when there is no NUL so soon.
UINTN NameSizeOf(const CHAR16* Name, UINTN Limit) {
  for (UINTN Index = 0; Index < Limit / sizeof(CHAR16); Index++) {
    if (Name[Index] == 0) return (Index + 1) * sizeof(CHAR16);
  }
  return 0;
}

bool SameName(const CHAR16* A, const CHAR16* B) {
  for (;; A++, B++) {
    if (*A != *B) return false;
    if (*A == 0) return true;
  }
}

// Serialises the services at TPL_NOTIFY while boot services exist; at runtime the caller serialises.
class SERVICE_GUARD {
 public:
  SERVICE_GUARD() {
    if (!Services.AtRuntime && Services.BootServices) {
      Old_ = Services.BootServices->RaiseTPL(TPL_NOTIFY);
      Raised_ = true;
    }
  }
  ~SERVICE_GUARD() {
    if (Raised_) Services.BootServices->RestoreTPL(Old_);
  }
  SERVICE_GUARD(const SERVICE_GUARD&) = delete;
  SERVICE_GUARD& operator=(const SERVICE_GUARD&) = delete;

 private:
  EFI_TPL Old_ = TPL_APPLICATION;
  bool Raised_ = false;
};

struct FOUND {
  VARIABLE_STORE* Store;
  UINT32 Offset;
  explicit operator bool() const { return Offset != 0; }
  const VARIABLE_RECORD_HEADER* Record() const { return VarStoreRecord(Store, Offset); }
};

FOUND Find(const VARIABLE_KEY& Key) {
  if (const UINT32 Offset = VarStoreFind(&Services.NonVolatile, Key)) return {&Services.NonVolatile, Offset};
  return {&Services.Volatile, VarStoreFind(&Services.Volatile, Key)};
}

bool Visible(const FOUND& Found) {
  return !Services.AtRuntime || (Found.Record()->Attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

const OWN_VARIABLE* OwnVariable(const CHAR16* Name, const EFI_GUID& Guid) {
  for (const auto& Own : OWN_VARIABLES) {
    if (*Own.Guid == Guid && SameName(Own.Name, Name)) return &Own;
  }
  return nullptr;
}

bool IsKeyDatabase(const CHAR16* Name, const EFI_GUID& Guid) {
  for (const auto& Database : KEY_DATABASES) {
    if (*Database.Guid == Guid && SameName(Database.Name, Name)) return true;
  }
  return false;
}

bool IsLocked(const VARIABLE_KEY& Key) {
  if (!Services.LocksInForce) return false;
  for (UINTN Index = 0; Index < Services.LockCount; Index++) {
    const auto& Lock = Services.Locks[Index];
    if (Lock.NameSize == Key.NameSize && Lock.Guid == *Key.Guid &&
        __builtin_memcmp(Lock.Name, Key.Name, Key.NameSize) == 0) {
      return true;
    }
  }
  return false;
}

VARIABLE_KEY KeyOf(const CHAR16* Name, const EFI_GUID* Guid) {
  return {Name, NameSizeOf(Name, VARIABLE_MAX_RECORD_SIZE), Guid};
}

// Writes one of the store's own variables, past the read-only rule.
EFI_STATUS WriteOwn(const CHAR16* Name, UINT32 Attributes, UINT8 Value) {
  const auto Key = KeyOf(Name, &EFI_GLOBAL_VARIABLE);
  const auto Found = Find(Key);
  if (Found && *VarStoreRecordData(Found.Store, Found.Offset) == Value && Found.Record()->Attributes == Attributes) {
    return EFI_SUCCESS;
  }
  return VarStoreWrite(&Services.Volatile, Key, Found.Store == &Services.Volatile ? Found.Offset : 0,
                       {.Attributes = Attributes, .TimeStamp = nullptr, .Append = false, .Data = {&Value, 1}});
}

bool PlatformKeyEnrolled() { return bool(Find(KeyOf(u"PK", &EFI_GLOBAL_VARIABLE))); }

UINT8 ByteOf(const CHAR16* Name, const EFI_GUID& Guid) {
  const auto Found = Find(KeyOf(Name, &Guid));
  return Found && Found.Record()->DataSize >= 1 ? *VarStoreRecordData(Found.Store, Found.Offset) : 0;
}

// Key databases may be written without a verified signature in setup mode, and in custom mode while boot
// services last.
bool AuthenticationWaived() {
  if (!PlatformKeyEnrolled()) return true;
  return !Services.AtRuntime && ByteOf(CUSTOM_MODE_NAME, CUSTOM_MODE_VARIABLE_GUID) == 1;
}

bool IsPlatformSwitch(const VARIABLE_KEY& Key) {
  return (*Key.Guid == CUSTOM_MODE_VARIABLE_GUID && SameName(Key.Name, CUSTOM_MODE_NAME)) ||
         (*Key.Guid == SECURE_BOOT_ENABLE_VARIABLE_GUID && SameName(Key.Name, SECURE_BOOT_ENABLE_NAME));
}

// "CustomMode" and "SecureBootEnable" change only while boot services last, as one byte 0 or 1 with
// attributes 3; an operating system can neither set nor delete them.
EFI_STATUS CheckPlatformSwitch(UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (Services.AtRuntime) return EFI_WRITE_PROTECTED;
  const UINT32 Access = Attributes & ACCESS_ATTRIBUTES;
  if (Access == 0 || DataSize == 0) return EFI_SUCCESS;
  if (Access != SECURE_BOOT_PLATFORM_ATTRIBUTES || (Attributes & EFI_VARIABLE_APPEND_WRITE) || DataSize != 1 ||
      *static_cast<const UINT8*>(Data) > 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DeleteIfPresent(const CHAR16* Name, const EFI_GUID& Guid) {
  const auto Found = Find(KeyOf(Name, &Guid));
  return Found ? VarStoreDelete(Found.Store, Found.Offset) : EFI_SUCCESS;
}

// The mode variables after PK changed: with a PK the platform is in user mode (deployed when it was enrolled in
// audit mode) and "SecureBootEnable" exists, defaulting to 1; without one it is in setup mode and "SecureBoot"
// reads 0 for the rest of the boot.
EFI_STATUS FollowPlatformKey() {
  const bool Enrolled = PlatformKeyEnrolled();
  TRY(WriteOwn(u"SetupMode", BS_RT, Enrolled ? 0 : 1));
  if (Enrolled) {
    if (ByteOf(u"AuditMode", EFI_GLOBAL_VARIABLE) == 1) {
      TRY(WriteOwn(u"AuditMode", BS_RT, 0));
      TRY(WriteOwn(u"DeployedMode", BS_RT, 1));
    }
    if (!Find(KeyOf(SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_VARIABLE_GUID))) {
      const UINT8 On = 1;
      TRY(VarStoreWrite(
          &Services.NonVolatile, KeyOf(SECURE_BOOT_ENABLE_NAME, &SECURE_BOOT_ENABLE_VARIABLE_GUID), 0,
          {.Attributes = SECURE_BOOT_PLATFORM_ATTRIBUTES, .TimeStamp = nullptr, .Append = false, .Data = {&On, 1}}));
    }
    return EFI_SUCCESS;
  }
  TRY(WriteOwn(u"SecureBoot", BS_RT, 0));
  TRY(WriteOwn(u"DeployedMode", BS_RT, 0));
  return DeleteIfPresent(SECURE_BOOT_ENABLE_NAME, SECURE_BOOT_ENABLE_VARIABLE_GUID);
}

// "AuditMode" and "DeployedMode" are written by their owner's rules: audit mode is entered (from user or setup
// mode, never from deployed mode) by writing 1, which removes PK; deployed mode is entered from user mode by
// writing 1, and left only in custom mode by writing 0. Both hold a byte with attributes 6.
EFI_STATUS SetModeVariable(const VARIABLE_KEY& Key, UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (Services.AtRuntime) return EFI_WRITE_PROTECTED;
  if ((Attributes & (ACCESS_ATTRIBUTES | EFI_VARIABLE_APPEND_WRITE)) != BS_RT || DataSize != 1) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Value = *static_cast<const UINT8*>(Data);
  const bool Audit = SameName(Key.Name, u"AuditMode");
  const UINT8 Current = ByteOf(Key.Name, EFI_GLOBAL_VARIABLE);
  if (Value == Current) return EFI_SUCCESS;
  const bool Deployed = ByteOf(u"DeployedMode", EFI_GLOBAL_VARIABLE) == 1;
  if (Audit) {
    if (Value != 1 || Deployed) return EFI_WRITE_PROTECTED;
    TRY(DeleteIfPresent(u"PK", EFI_GLOBAL_VARIABLE));
    TRY(WriteOwn(u"AuditMode", BS_RT, 1));
    return FollowPlatformKey();
  }
  const bool UserMode = PlatformKeyEnrolled() && ByteOf(u"AuditMode", EFI_GLOBAL_VARIABLE) == 0;
  if (Value == 1 && UserMode) return WriteOwn(u"DeployedMode", BS_RT, 1);
  if (Value == 0 && ByteOf(CUSTOM_MODE_NAME, CUSTOM_MODE_VARIABLE_GUID) == 1) {
    return WriteOwn(u"DeployedMode", BS_RT, 0);
  }
  return EFI_WRITE_PROTECTED;
}

// At each boot: custom mode ends, and secure boot is on when a PK is enrolled and "SecureBootEnable" says so.
EFI_STATUS StartSecureBootModes() {
  TRY(WriteOwn(u"AuditMode", BS_RT, 0));
  TRY(WriteOwn(u"DeployedMode", BS_RT, 0));
  TRY(WriteOwn(u"SecureBoot", BS_RT, 0));
  const auto Custom = Find(KeyOf(CUSTOM_MODE_NAME, &CUSTOM_MODE_VARIABLE_GUID));
  if (Custom && ByteOf(CUSTOM_MODE_NAME, CUSTOM_MODE_VARIABLE_GUID) != 0) {
    const UINT8 Off = 0;
    TRY(VarStoreWrite(
        Custom.Store, KeyOf(CUSTOM_MODE_NAME, &CUSTOM_MODE_VARIABLE_GUID), Custom.Offset,
        {.Attributes = Custom.Record()->Attributes, .TimeStamp = nullptr, .Append = false, .Data = {&Off, 1}}));
  }
  TRY(FollowPlatformKey());
  const bool On = PlatformKeyEnrolled() && ByteOf(SECURE_BOOT_ENABLE_NAME, SECURE_BOOT_ENABLE_VARIABLE_GUID) == 1;
  return WriteOwn(u"SecureBoot", BS_RT, On ? 1 : 0);
}

int CompareTime(const EFI_TIME& A, const EFI_TIME& B) {
  const UINT64 Left[] = {A.Year, A.Month, A.Day, A.Hour, A.Minute, A.Second, A.Nanosecond};
  const UINT64 Right[] = {B.Year, B.Month, B.Day, B.Hour, B.Minute, B.Second, B.Nanosecond};
  for (UINTN Index = 0; Index < 7; Index++) {
    if (Left[Index] != Right[Index]) return Left[Index] < Right[Index] ? -1 : 1;
  }
  return 0;
}

// Splits a time-based authenticated write into its time stamp and payload. The signature itself is not
// verified: such writes are let through only while authentication is waived.
EFI_STATUS ParseAuthenticatedData(const void* Data, UINTN DataSize, EFI_TIME* TimeStamp,
                                  std::span<const UINT8>* Payload) {
  ByteReader Reader(Data, DataSize);
  const auto Descriptor = Reader.Take<AUTHENTICATION_DESCRIPTOR>();
  if (Reader.Overran() || Descriptor.Length < CERTIFICATE_HEADER_SIZE || Descriptor.Revision != WIN_CERT_REVISION ||
      Descriptor.CertificateType != WIN_CERT_TYPE_EFI_GUID || !(Descriptor.CertType == CERT_TYPE_PKCS7_GUID)) {
    return EFI_SECURITY_VIOLATION;
  }
  const auto& Time = Descriptor.TimeStamp;
  if (Time.Pad1 || Time.Nanosecond || Time.TimeZone || Time.Daylight || Time.Pad2) return EFI_SECURITY_VIOLATION;
  Reader.Seek(sizeof(EFI_TIME));
  Reader.Skip(Descriptor.Length);
  if (Reader.Overran()) return EFI_SECURITY_VIOLATION;
  *TimeStamp = Time;
  *Payload = Reader.TakeBytes(Reader.Remaining());
  return EFI_SUCCESS;
}

EFI_STATUS CheckAttributes(UINT32 Attributes) {
  if (Attributes & ~KNOWN_ATTRIBUTES) return EFI_INVALID_PARAMETER;
  if (Attributes & UNSUPPORTED_ATTRIBUTES) return EFI_UNSUPPORTED;
  const UINT32 Access = Attributes & ACCESS_ATTRIBUTES;
  if (Access == 0) return EFI_SUCCESS;
  if (!(Access & EFI_VARIABLE_BOOTSERVICE_ACCESS)) return EFI_INVALID_PARAMETER;
  if ((Access & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && (Access & NV_BS_RT) != NV_BS_RT) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// A change that was made: the secure-boot mode follows PK, and without a medium the keeper of the variables'
// file hears of every non-volatile change while boot services last.
EFI_STATUS AfterChange(const VARIABLE_KEY& Key, EFI_STATUS Status, UINT32 Attributes) {
  if (EFI_ERROR(Status)) return Status;
  if (*Key.Guid == EFI_GLOBAL_VARIABLE && SameName(Key.Name, u"PK")) FollowPlatformKey();
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) && !Services.AtRuntime && Services.Tokens && Services.BootServices) {
    if (auto Event = reinterpret_cast<EFI_EVENT>(Services.Tokens->Get64(NVVARS_EVENT_PCD_TOKEN)))
      Services.BootServices->SignalEvent(Event);
  }
  return Status;
}

EFI_STATUS SetUnderGuard(const VARIABLE_KEY& Key, UINT32 Attributes, UINTN DataSize, const void* Data) {
  const UINT32 Access = Attributes & ACCESS_ATTRIBUTES;
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if (const auto* Own = OwnVariable(Key.Name, *Key.Guid)) {
    if (Own->ReadOnly) return EFI_WRITE_PROTECTED;
    return SetModeVariable(Key, Attributes, DataSize, Data);
  }
  if (IsLocked(Key)) return EFI_WRITE_PROTECTED;
  if (IsPlatformSwitch(Key)) TRY(CheckPlatformSwitch(Attributes, DataSize, Data));

  FOUND Existing = Find(Key);
  if (Existing && !Visible(Existing)) {
    if (Access == 0 || (DataSize == 0 && !Append)) return EFI_NOT_FOUND;
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 ExistingAttributes = Existing ? Existing.Record()->Attributes : 0;
  // Volatile variables are read-only data once boot services are gone.
  if (Existing && Services.AtRuntime && !(ExistingAttributes & EFI_VARIABLE_NON_VOLATILE)) return EFI_WRITE_PROTECTED;

  std::span<const UINT8> Payload{static_cast<const UINT8*>(Data), DataSize};
  EFI_TIME TimeStamp = {};
  bool Delete = Access == 0 || (DataSize == 0 && !Append);
  if (Access & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    if (!AuthenticationWaived()) return EFI_SECURITY_VIOLATION;
    TRY(ParseAuthenticatedData(Data, DataSize, &TimeStamp, &Payload));
    if (Existing && ExistingAttributes != Access) return EFI_INVALID_PARAMETER;
    // A replacement may not go back in time; one in the same second passes, as the setup pages write twice in
    // a second.
    if (Existing && !Append && CompareTime(TimeStamp, Existing.Record()->TimeStamp) < 0) {
      return EFI_SECURITY_VIOLATION;
    }
    if (Existing && Append && CompareTime(TimeStamp, Existing.Record()->TimeStamp) < 0) {
      TimeStamp = Existing.Record()->TimeStamp;
    }
    Delete = Payload.empty() && !Append;
  } else if (IsKeyDatabase(Key.Name, *Key.Guid) ||
             (ExistingAttributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) {
    // Without the authenticated form only removal may pass, and only while authentication is waived.
    if (Delete && !Existing) return EFI_NOT_FOUND;
    if (!Delete || !AuthenticationWaived()) return EFI_SECURITY_VIOLATION;
  }

  if (Delete) {
    if (!Existing) return EFI_NOT_FOUND;
    return AfterChange(Key, VarStoreDelete(Existing.Store, Existing.Offset), ExistingAttributes);
  }
  if (Payload.empty()) return EFI_SUCCESS;  // appending nothing
  if (Existing && ExistingAttributes != Access) return EFI_INVALID_PARAMETER;
  if (Existing && !Append && Existing.Record()->DataSize == Payload.size() &&
      __builtin_memcmp(VarStoreRecordData(Existing.Store, Existing.Offset), Payload.data(), Payload.size()) == 0 &&
      CompareTime(TimeStamp, Existing.Record()->TimeStamp) == 0) {
    return EFI_SUCCESS;
  }
  VARIABLE_STORE* Store = (Access & EFI_VARIABLE_NON_VOLATILE) ? &Services.NonVolatile : &Services.Volatile;
  const VARIABLE_CONTENT Content = {.Attributes = Access, .TimeStamp = &TimeStamp, .Append = Append, .Data = Payload};
  return AfterChange(Key, VarStoreWrite(Store, Key, Existing ? Existing.Offset : 0, Content), Access);
}

EFI_STATUS EFIAPI RequestToLock(const VARIABLE_LOCK_PROTOCOL*, const CHAR16* VariableName, const EFI_GUID* VendorGuid) {
  if (!VariableName || !VendorGuid || VariableName[0] == 0) return EFI_INVALID_PARAMETER;
  if (Services.LocksInForce || Services.AtRuntime) return EFI_ACCESS_DENIED;
  const UINTN NameSize = NameSizeOf(VariableName, VARIABLE_MAX_RECORD_SIZE);
  if (NameSize == 0) return EFI_INVALID_PARAMETER;
  SERVICE_GUARD Guard;
  for (UINTN Index = 0; Index < Services.LockCount; Index++) {
    const auto& Lock = Services.Locks[Index];
    if (Lock.NameSize == NameSize && Lock.Guid == *VendorGuid &&
        __builtin_memcmp(Lock.Name, VariableName, NameSize) == 0) {
      return EFI_SUCCESS;
    }
  }
  if (Services.LockCount == Services.LockCapacity) {
    const UINTN Capacity = Services.LockCapacity ? 2 * Services.LockCapacity : 16;
    auto* Grown = static_cast<LOCKED_VARIABLE*>(PoolReallocOfType(EfiRuntimeServicesData,
                                                                  Services.LockCapacity * sizeof(LOCKED_VARIABLE),
                                                                  Capacity * sizeof(LOCKED_VARIABLE), Services.Locks));
    if (!Grown) return EFI_OUT_OF_RESOURCES;
    Services.Locks = Grown;
    Services.LockCapacity = Capacity;
  }
  auto* Name = static_cast<CHAR16*>(PoolAllocCopyOfType(EfiRuntimeServicesData, NameSize, VariableName));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  Services.Locks[Services.LockCount++] = {*VendorGuid, Name, NameSize};
  return EFI_SUCCESS;
}

void EFIAPI LocksEnforce(EFI_EVENT, void*) { Services.LocksInForce = TRUE; }

void EFIAPI EnterRuntime(EFI_EVENT, void*) {
  Services.LocksInForce = TRUE;
  Services.AtRuntime = TRUE;
}

void EFIAPI Virtualize(EFI_EVENT, void*) {
  auto Convert = [](void** Address) { Services.RuntimeServices->ConvertPointer(0, Address); };
  VarStoreConvertPointers(&Services.NonVolatile, Convert);
  VarStoreConvertPointers(&Services.Volatile, Convert);
  for (UINTN Index = 0; Index < Services.LockCount; Index++) {
    Convert(reinterpret_cast<void**>(&Services.Locks[Index].Name));
  }
  Convert(reinterpret_cast<void**>(&Services.Locks));
  if (VARIABLE_STORAGE* Storage = Services.Storage) {
    if (Storage->Virtualize) Storage->Virtualize(Storage, Services.RuntimeServices->ConvertPointer);
    Convert(reinterpret_cast<void**>(&Storage->Read));
    Convert(reinterpret_cast<void**>(&Storage->Write));
    Convert(reinterpret_cast<void**>(&Storage->Erase));
    if (Storage->WriteInOrder) Convert(reinterpret_cast<void**>(&Storage->WriteInOrder));
    Convert(reinterpret_cast<void**>(&Storage->Context));
    Convert(reinterpret_cast<void**>(&Services.NonVolatile.Storage));
    Convert(reinterpret_cast<void**>(&Services.Storage));
  }
}

// Without a medium the non-volatile variables live in memory: the token store, once it is there, is told so
// (token 13), and the boot manager then keeps them in a file.
void EFIAPI TokenStoreArrived(EFI_EVENT Event, void*) {
  void* Interface = nullptr;
  if (EFI_ERROR(Services.BootServices->LocateProtocol(&PCD_TOKEN_PROTOCOL_GUID, nullptr, &Interface))) return;
  Services.Tokens = static_cast<PCD_TOKEN_PROTOCOL*>(Interface);
  Services.Tokens->SetBool(FLASH_VARIABLES_PCD_TOKEN, FALSE);
  Services.BootServices->CloseEvent(Event);
  Services.TokensEvent = nullptr;
}

// The variables work without it: a table that cannot watch for protocols leaves token 13 as it is.
void WatchForTokenStore(EFI_BOOT_SERVICES* Boot) {
  if (!Boot->CreateEvent || !Boot->RegisterProtocolNotify || !Boot->SignalEvent || !Boot->LocateProtocol) return;
  if (EFI_ERROR(Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TokenStoreArrived, nullptr, &Services.TokensEvent)))
    return;
  if (EFI_ERROR(
          Boot->RegisterProtocolNotify(&PCD_TOKEN_PROTOCOL_GUID, Services.TokensEvent, &Services.TokensRegistration))) {
    Boot->CloseEvent(Services.TokensEvent);
    Services.TokensEvent = nullptr;
    return;
  }
  Boot->SignalEvent(Services.TokensEvent);
}

EFI_STATUS CreateGroupEvent(EFI_BOOT_SERVICES* BootServices, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                            const EFI_GUID& Group) {
  EFI_EVENT Event;
  return BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, Notify, nullptr, &Group, &Event);
}

// Opens the medium, or keeps non-volatile variables in memory when there is none or it cannot be used.
EFI_STATUS NonVolatileOpen(VARIABLE_STORAGE* Storage) {
  if (!Storage) return VarStoreCreate(&Services.NonVolatile, MEMORY_NV_BANK_SIZE, &Services.NextOrder);
  UINT64 BankSize = (Storage->Size / 2) & ~UINT64(VARIABLE_STORE_BLOCK_SIZE - 1);
  if (BankSize > MAX_BANK_SIZE) BankSize = MAX_BANK_SIZE;
  EFI_STATUS Status = VarStoreCreate(&Services.NonVolatile, UINT32(BankSize), &Services.NextOrder);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  if (!EFI_ERROR(Status)) {
    Status = VarStoreAttach(&Services.NonVolatile, Storage);
    if (!EFI_ERROR(Status)) {
      Services.Storage = Storage;
      return EFI_SUCCESS;
    }
    VarStoreDestroy(&Services.NonVolatile);
  }
  // The medium cannot hold the store or failed: start an empty store in memory.
  const EFI_STATUS MemoryStatus = VarStoreCreate(&Services.NonVolatile, MEMORY_NV_BANK_SIZE, &Services.NextOrder);
  return EFI_ERROR(MemoryStatus) ? MemoryStatus : Status;
}
}  // namespace

EFI_STATUS EFIAPI VariableGet(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, void* Data) {
  if (!VariableName || !VendorGuid || !DataSize) return EFI_INVALID_PARAMETER;
  const auto Key = KeyOf(VariableName, VendorGuid);
  if (Key.NameSize <= sizeof(CHAR16)) return EFI_NOT_FOUND;
  SERVICE_GUARD Guard;
  const auto Found = Find(Key);
  if (!Found || !Visible(Found)) return EFI_NOT_FOUND;
  const UINTN Size = Found.Record()->DataSize;
  if (Attributes) *Attributes = Found.Record()->Attributes;
  if (*DataSize < Size) {
    *DataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Data) return EFI_INVALID_PARAMETER;
  __builtin_memcpy(Data, VarStoreRecordData(Found.Store, Found.Offset), Size);
  *DataSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableGetNextName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid) {
  if (!VariableNameSize || !VariableName || !VendorGuid) return EFI_INVALID_PARAMETER;
  const UINTN NameSize = NameSizeOf(VariableName, *VariableNameSize);
  if (NameSize == 0) return EFI_INVALID_PARAMETER;
  SERVICE_GUARD Guard;
  FOUND Next;
  if (VariableName[0] == 0) {
    Next = {&Services.NonVolatile, VarStoreFirst(&Services.NonVolatile)};
  } else {
    const auto Current = Find({VariableName, NameSize, VendorGuid});
    if (!Current || !Visible(Current)) return EFI_INVALID_PARAMETER;
    Next = {Current.Store, VarStoreNext(Current.Store, Current.Offset)};
  }
  for (;;) {
    if (!Next && Next.Store == &Services.NonVolatile) Next = {&Services.Volatile, VarStoreFirst(&Services.Volatile)};
    if (!Next) return EFI_NOT_FOUND;
    if (Visible(Next)) break;
    Next.Offset = VarStoreNext(Next.Store, Next.Offset);
  }
  const UINTN Needed = Next.Record()->NameSize;
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  __builtin_memcpy(VariableName, VarStoreRecordName(Next.Store, Next.Offset), Needed);
  __builtin_memcpy(VendorGuid, &Next.Record()->VendorGuid, sizeof(EFI_GUID));
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableSet(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              const void* Data) {
  if (!VariableName || !VendorGuid || VariableName[0] == 0) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && !Data) return EFI_INVALID_PARAMETER;
  TRY(CheckAttributes(Attributes));
  // Once boot services are gone, only non-volatile runtime variables may change.
  constexpr UINT32 NV_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
  if (Services.AtRuntime && (Attributes & ACCESS_ATTRIBUTES) && (Attributes & NV_RT) != NV_RT) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Key = KeyOf(VariableName, VendorGuid);
  if (Key.NameSize == 0 || VarStoreRecordSize(Key.NameSize, DataSize) > VARIABLE_MAX_RECORD_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  SERVICE_GUARD Guard;
  return SetUnderGuard(Key, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI VariableQueryInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                    UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize) {
  if (!MaximumVariableStorageSize || !RemainingVariableStorageSize || !MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ACCESS_ATTRIBUTES) == 0) return EFI_INVALID_PARAMETER;
  TRY(CheckAttributes(Attributes));
  if (Services.AtRuntime && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  SERVICE_GUARD Guard;
  const VARIABLE_STORE* Store = (Attributes & EFI_VARIABLE_NON_VOLATILE) ? &Services.NonVolatile : &Services.Volatile;
  *MaximumVariableStorageSize = VarStoreCapacity(Store);
  *RemainingVariableStorageSize = VarStoreRemaining(Store);
  *MaximumVariableSize = VARIABLE_MAX_RECORD_SIZE - sizeof(VARIABLE_RECORD_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS VariableServicesInstall(EFI_SYSTEM_TABLE* SystemTable, VARIABLE_STORAGE* NonVolatile) {
  __builtin_memset(&Services, 0, sizeof(Services));
  Services.BootServices = SystemTable->BootServices;
  Services.RuntimeServices = SystemTable->RuntimeServices;
  Services.NextOrder = 1;
  Services.LockProtocol.RequestToLock = RequestToLock;
  TRY(VarStoreCreate(&Services.Volatile, VOLATILE_BANK_SIZE, &Services.NextOrder));
  const EFI_STATUS MediumStatus = NonVolatileOpen(NonVolatile);
  if (MediumStatus == EFI_OUT_OF_RESOURCES) return MediumStatus;
  TRY(StartSecureBootModes());

  EFI_RUNTIME_SERVICES* Runtime = SystemTable->RuntimeServices;
  Runtime->GetVariable = VariableGet;
  Runtime->GetNextVariableName = VariableGetNextName;
  Runtime->SetVariable = VariableSet;
  Runtime->QueryVariableInfo = VariableQueryInfo;
  Runtime->Hdr.CRC32 = 0;
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  Boot->CalculateCrc32(Runtime, Runtime->Hdr.HeaderSize ? Runtime->Hdr.HeaderSize : sizeof(*Runtime),
                       &Runtime->Hdr.CRC32);

  static constexpr EFI_GUID END_OF_DXE = EFI_END_OF_DXE_EVENT_GROUP_GUID;
  TRY(CreateGroupEvent(Boot, TPL_CALLBACK, LocksEnforce, END_OF_DXE));
  TRY(CreateGroupEvent(Boot, TPL_CALLBACK, LocksEnforce, EFI_EVENT_GROUP_READY_TO_BOOT));
  TRY(CreateGroupEvent(Boot, TPL_NOTIFY, EnterRuntime, EFI_EVENT_GROUP_EXIT_BOOT_SERVICES));
  TRY(CreateGroupEvent(Boot, TPL_NOTIFY, Virtualize, EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE));
  if (!Services.Storage) WatchForTokenStore(Boot);

  EFI_HANDLE Handle = nullptr;
  TRY(Boot->InstallProtocolInterface(&Handle, &VARIABLE_LOCK_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                     &Services.LockProtocol));
  TRY(Boot->InstallProtocolInterface(&Handle, &EFI_VARIABLE_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr));
  TRY(Boot->InstallProtocolInterface(&Handle, &EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr));
  return MediumStatus;
}
