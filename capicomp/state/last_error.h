#pragma once
// The outcome of the last operation: the rules every operation follows on entry, and the four
// error getters. The getters change nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

enum class CapiError { kClear, kKeep };

// Entry of an operation: the result code becomes 0, and so does the system error unless the
// operation keeps it.
void enterOperation(Component& component, CapiError capi = CapiError::kClear);

// Records a result code (and, when given, the system error that caused it); returns the code.
std::int32_t setResult(Component& component, std::int32_t code);
std::int32_t setResult(Component& component, std::int32_t code, std::uint32_t capiError);

// Records a result code and system error in the key-request context; returns the code.
std::int32_t setResult(KeyRequest& request, std::int32_t code, std::uint32_t capiError);
// The key-request context's result codes become the operation's; returns the code.
std::int32_t takeKeyRequestResult(Component& component);

// The result of an operation whose store failed with system status `status`: 1003 when the
// store's disk is full or read-only, so that the caller learns the real cause (its text is the
// system error's), else `resultCode`.
std::int32_t storeFailureCode(std::int32_t resultCode, std::uint32_t status);
// Records storeFailureCode() with `status` as the system error; returns the code.
std::int32_t setStoreFailure(Component& component, std::int32_t resultCode, std::uint32_t status);
std::int32_t setStoreFailure(KeyRequest& request, std::int32_t resultCode, std::uint32_t status);

// A required text argument: false after recording 5005 when it is empty.
bool requireText(Component& component, std::string_view text);
// False after recording 1500 when the host refuses the component's operations.
bool requireUnprotected(Component& component);

// The message of `errorCode`: English, or the older Traditional Chinese table in the second
// build.
std::string errorMessage(const Component& component);
// "Success(0)" for 0; otherwise the platform's text for `capiErrorCode`, its line break "\r\n"
// and the code as "(0x%08X)", or that last part alone when the platform has no text for it.
std::string capiErrorMessage(const Component& component);

}  // namespace capicomp
