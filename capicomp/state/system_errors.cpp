#include "capicomp/state/system_errors.h"

#include <algorithm>

namespace capicomp::syserr {
namespace {

struct ErrorText {
  std::uint32_t code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {kFileNotFound, "The file was not found."},
    {kPathNotFound, "The path was not found."},
    {kAccessDenied, "Access is denied."},
    {kNotEnoughMemory, "Not enough memory is available for this operation."},
    {kInvalidData, "The data is invalid."},
    {kInvalidPassword, "The password is not correct."},
    {kInvalidParameter, "The parameter is incorrect."},
    {kFileTooLarge, "The file is too large for this operation."},
    {kCancelled, "The operation was cancelled by the user."},
    {kBadData, "Bad data."},
    {kNoKey, "The key does not exist."},
    {kObjectExists, "The object already exists."},
    {kBadKeyset, "The key container does not exist."},
    {kProviderMissing, "The requested provider is not installed."},
    {kInternalFailure, "An internal error occurred."},
    {kNotFound, "Cannot find the object or property."},
    {kAsn1BadTag, "The ASN.1 encoding has a bad tag value."},
    {kWrongPasswordResult, "The password is not correct."},
};

}  // namespace

std::string systemErrorText(std::uint32_t code) {
  const auto* row = std::find_if(std::begin(kTexts), std::end(kTexts),
                                 [code](const ErrorText& t) { return t.code == code; });
  return row == std::end(kTexts) ? std::string() : row->text;
}

}  // namespace capicomp::syserr
