// SPDX-License-Identifier: Apache-2.0

// What the guest's property client (property_client.cpp) and the init stand-in's property
// service (init.cpp) say to each other, in the shape of bionic's messages to init: the command,
// then the name and the value, each as a 32-bit length and its bytes; the answer is one 32-bit
// result.
#pragma once

#include <stdint.h>

inline constexpr char PROPERTY_SERVICE_SOCKET[] = "/dev/socket/property_service";

// bionic's second set message, which carries lengths rather than fixed buffers.
inline constexpr uint32_t PROPERTY_SET_COMMAND = 0x00020001;

// init's answers: the value is set; or why not.
inline constexpr uint32_t PROPERTY_SET_DONE = 0;
inline constexpr uint32_t PROPERTY_READ_DATA_FAILED = 0x0002;
inline constexpr uint32_t PROPERTY_READ_ONLY_ALREADY_SET = 0x000B;
inline constexpr uint32_t PROPERTY_INVALID_NAME = 0x0010;
inline constexpr uint32_t PROPERTY_INVALID_VALUE = 0x0014;
inline constexpr uint32_t PROPERTY_PERMISSION_DENIED = 0x0018;
inline constexpr uint32_t PROPERTY_INVALID_COMMAND = 0x001B;
inline constexpr uint32_t PROPERTY_SET_FAILED = 0x0024;

// How long a caller waits for the answer.
inline constexpr int PROPERTY_REPLY_WAIT_MS = 2000;
