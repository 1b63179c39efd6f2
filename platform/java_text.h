#pragma once
// What the components' Java natives share: a Java String's characters taken for a flat call,
// and a flat text result handed back as a Java String. Needs the JDK's jni.h.

#include <jni.h>
#include <openssl/crypto.h>

#include <optional>
#include <string>

#include "platform/bstr.h"

namespace platform::java {

// A Java String's characters, copied zero-terminated and released at once; wiped when they
// go (they may be a PIN or a password). Missing when the String is null or its characters
// could not be fetched.
class JavaText {
 public:
  JavaText(JNIEnv* env, jstring string) {
    if (!string) return;
    const jchar* chars = env->GetStringChars(string, nullptr);
    if (!chars) return;
    const jsize length = env->GetStringLength(string);
    text_.emplace(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length));
    env->ReleaseStringChars(string, chars);
  }
  JavaText(JavaText&& other) noexcept : text_(std::move(other.text_)) { other.text_.reset(); }
  JavaText(const JavaText&) = delete;
  JavaText& operator=(const JavaText&) = delete;
  JavaText& operator=(JavaText&&) = delete;
  ~JavaText() {
    if (text_) OPENSSL_cleanse(text_->data(), text_->size() * sizeof(char16_t));
  }

  bool present() const { return text_.has_value(); }
  const char16_t* get() const { return text_->c_str(); }

 private:
  std::optional<std::u16string> text_;
};

// Hands a flat text result to Java and frees it: null for an empty (or missing) result.
inline jstring javaString(JNIEnv* env, BSTR result) {
  const UniqueBstr owned(result);
  const auto length = SysStringLen(owned.get());
  if (length == 0) return nullptr;
  return env->NewString(reinterpret_cast<const jchar*>(owned.get()), static_cast<jsize>(length));
}

}  // namespace platform::java
