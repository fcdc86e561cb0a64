// The network image over the fake IPv4 service: UDP and MTFTP started on the card.
#pragma once

#include "firmware-core/network/fake_ip4.h"
#include "firmware-core/network/network_fixture.h"

// Puts the fake IPv4 service on the card and connects the drivers above it, so that tests can make
// children through Child, which finds the service binding on the card and returns the new child's
// protocol.
class UdpStackTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_EQ(Ip.Install(Bs(), Card), EFI_SUCCESS);
    // The IPv4 service must be on the card first, since the drivers being connected bind to it.
    ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  void TearDown() override {
    // Expects the service to be present, so a test that uninstalls it must install it again.
    EXPECT_EQ(Ip.Uninstall(), EFI_SUCCESS);
    NetworkTest::TearDown();
  }
  // A child of Service's binding on the card and its protocol.
  template <typename PROTOCOL>
  PROTOCOL* Child(const EFI_GUID& Service, const EFI_GUID& Protocol, EFI_HANDLE* Handle = nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Card, &Service, reinterpret_cast<void**>(&Binding)))) return nullptr;
    EFI_HANDLE Made = nullptr;
    if (EFI_ERROR(Binding->CreateChild(Binding, &Made))) return nullptr;
    if (Handle) *Handle = Made;
    PROTOCOL* Interface = nullptr;
    Bs()->HandleProtocol(Made, &Protocol, reinterpret_cast<void**>(&Interface));
    return Interface;
  }
  EFI_STATUS DestroyChild(const EFI_GUID& Service, EFI_HANDLE Handle) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Card, &Service, reinterpret_cast<void**>(&Binding)))) return EFI_NOT_FOUND;
    return Binding->DestroyChild(Binding, Handle);
  }

  FakeIp4 Ip;
};
