// The real-time clock in CMOS, reached through the index and data ports.
#pragma once

#include "uefi/base.h"

constexpr UINT16 CMOS_INDEX_PORT = 0x70;
constexpr UINT16 CMOS_DATA_PORT = 0x71;

constexpr UINT8 RTC_SECONDS = 0x00;
constexpr UINT8 RTC_MINUTES = 0x02;
constexpr UINT8 RTC_HOURS = 0x04;
constexpr UINT8 RTC_DAY_OF_WEEK = 0x06;
constexpr UINT8 RTC_DAY = 0x07;
constexpr UINT8 RTC_MONTH = 0x08;
constexpr UINT8 RTC_YEAR = 0x09;
constexpr UINT8 RTC_STATUS_A = 0x0A;
constexpr UINT8 RTC_STATUS_B = 0x0B;
constexpr UINT8 RTC_STATUS_D = 0x0D;
constexpr UINT8 RTC_CENTURY = 0x32;

constexpr UINT8 RTC_A_UPDATE_IN_PROGRESS = 0x80;
constexpr UINT8 RTC_B_SET = 0x80;
constexpr UINT8 RTC_B_BINARY = 0x04;
constexpr UINT8 RTC_B_24_HOUR = 0x02;
constexpr UINT8 RTC_HOUR_PM = 0x80;
