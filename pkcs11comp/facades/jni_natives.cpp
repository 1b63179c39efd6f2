// The natives of com.mero.ZovaPkcs11AtxApplet: each converts its Java arguments and calls
// the flat export of the same operation (Login calls the login operation itself). The
// generated header makes the compiler check every signature against the Java class.

#include <jni.h>

#include <array>
#include <tuple>

#include "com_mero_ZovaPkcs11AtxApplet.h"
#include "pkcs11comp/facades/boundary.h"
#include "pkcs11comp/facades/flat_exports.h"
#include "pkcs11comp/token/token_layer.h"
#include "platform/java_text.h"

namespace {

using pkcs11comp::facades::guardNumber;

// Answered before `call` is entered, so for a missing string the export never runs.
constexpr jint kMissingArgument = -1;

using platform::java::JavaText;
using platform::java::javaString;

// Reads every String; -1 unless all are present, else `call` with their zero-terminated
// texts.
template <std::size_t N, typename Call>
jint withTexts(JNIEnv* env, const std::array<jstring, N>& strings, Call call) {
  // Both the conversion of the strings and the call run inside guardNumber, so it covers the whole
  // native and not just the export.
  return guardNumber([&]() -> jint {
    // The array is expanded into one JavaText per string, in argument order, and all N are built
    // before the first is tested. `texts` owns them until this lambda returns.
    auto texts = std::apply(
        [env](auto... string) { return std::array<JavaText, N>{JavaText(env, string)...}; },
        strings);
    // One absent string is enough to stop: Login with a PIN but no path gives -1 and no login is
    // tried.
    for (const JavaText& text : texts) {
      if (!text.present()) return kMissingArgument;
    }
    // The pointers from get() belong to `texts`, so `call` may use them only until it returns. N
    // texts become N separate arguments, so `call` must accept exactly N pointers.
    return std::apply([&](const auto&... text) { return call(text.get()...); }, texts);
  });
}

}  // namespace

// Builds the symbol the JVM looks up, with the dots of the package written as underscores:
// ZOVA_NATIVE(Hash) becomes Java_com_mero_ZovaPkcs11AtxApplet_Hash. An underscore inside a Java
// method name would have to be written _1 here. The prefix also keeps each native apart from the
// export of the same name, so the call in its body reaches the export and not itself.
#define ZOVA_NATIVE(name) Java_com_mero_ZovaPkcs11AtxApplet_##name

extern "C" {

// jint and std::int32_t are both 32-bit signed, so numbers pass through unconverted. The receiver
// object is unused here and in the other natives: calls through two applet objects reach the same
// exports.
JNIEXPORT jint JNICALL ZOVA_NATIVE(GetErrorCode)(JNIEnv*, jobject) { return GetErrorCode(); }
// The export returns a new BSTR that its caller has to free. It goes straight into javaString and
// no pointer to it is kept here, so a text native must not use the BSTR after that call.
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetErrorMsg)(JNIEnv* env, jobject) {
  return javaString(env, GetErrorMsg());
}
// The Java name differs from the export's: GetVersion in Java is GetDLLVersion in the flat
// interface.
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVersion)(JNIEnv* env, jobject) {
  return javaString(env, GetDLLVersion());
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SetTokenType)(JNIEnv*, jobject, jint type) {
  return SetTokenType(type);
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(GetCardType)(JNIEnv*, jobject) { return GetCardType(); }
JNIEXPORT jint JNICALL ZOVA_NATIVE(GetCardStatus)(JNIEnv*, jobject) { return GetCardStatus(); }
// The two TextArgument objects are named locals because the views passed to token::Login refer to
// them and must stay valid until it returns. The lambda runs within withTexts, so this direct call
// is still made under guardNumber.
JNIEXPORT jint JNICALL ZOVA_NATIVE(Login)(JNIEnv* env, jobject, jstring pin, jstring path) {
  return withTexts<2>(env, {pin, path}, [](const char16_t* pinText, const char16_t* pathText) {
    const pkcs11comp::facades::TextArgument pinArgument(pinText), pathArgument(pathText);
    return pkcs11comp::token::Login(pinArgument.view(), pathArgument.view());
  });
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(Logout)(JNIEnv*, jobject) { return Logout(); }
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetGPKICardNo)(JNIEnv* env, jobject) {
  return javaString(env, GetGPKICardNo());
}
// PIN first, then the second text, matching the export's parameters. Both are const char16_t*, so
// the compiler would not notice a swap.
JNIEXPORT jint JNICALL ZOVA_NATIVE(readGPKIUserData)(JNIEnv* env, jobject, jstring pin,
                                                     jstring sno) {
  return withTexts<2>(env, {pin, sno}, readGPKIUserData);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(getGPKIUserData)(JNIEnv* env, jobject) {
  return javaString(env, getGPKIUserData());
}
// withTexts carries strings only, so the number travels in the lambda's capture.
JNIEXPORT jint JNICALL ZOVA_NATIVE(Hash)(JNIEnv* env, jobject, jstring data, jint type) {
  return withTexts<1>(env, {data}, [type](const char16_t* text) { return Hash(text, type); });
}
// A path that is absent ends in -1, while an empty one that reaches the export opens the chooser,
// and the Java thread then waits for the user's answer.
JNIEXPORT jint JNICALL ZOVA_NATIVE(HashFile)(JNIEnv* env, jobject, jstring path, jint type) {
  return withTexts<1>(env, {path}, [type](const char16_t* text) { return HashFile(text, type); });
}
// Hash and HashFile share this one result, so fetch it before the next digest call replaces it.
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetHashedData)(JNIEnv* env, jobject) {
  return javaString(env, GetHashedData());
}
// The number returned is only the outcome; the signature is fetched with GetPKCS7Data. The signed
// bytes are UTF-16LE, so "abc" is signed as the six bytes 61 00 62 00 63 00.
JNIEXPORT jint JNICALL ZOVA_NATIVE(SignPKCS7)(JNIEnv* env, jobject, jstring data) {
  return withTexts<1>(env, {data}, SignPKCS7);
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SignPKCS7ByFile)(JNIEnv* env, jobject, jstring path) {
  return withTexts<1>(env, {path}, SignPKCS7ByFile);
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SignPKCS7ByBigFile)(JNIEnv* env, jobject, jstring path) {
  return withTexts<1>(env, {path}, SignPKCS7ByBigFile);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetPKCS7Data)(JNIEnv* env, jobject) {
  return javaString(env, GetPKCS7Data());
}
// Returns only a number; the content and the certificate's fields are read through the separate
// GetVerified natives afterwards.
JNIEXPORT jint JNICALL ZOVA_NATIVE(VerifyPKCS7)(JNIEnv* env, jobject, jstring data) {
  return withTexts<1>(env, {data}, VerifyPKCS7);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedContent)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedContent());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertB64)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertB64());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertSerial)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertSerial());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertSubject)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertSubject());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertIssuer)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertIssuer());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertNotBefore)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertNotBefore());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetVerifiedCertNotAfter)(JNIEnv* env, jobject) {
  return javaString(env, GetVerifiedCertNotAfter());
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SignPKCS1)(JNIEnv* env, jobject, jstring data) {
  return withTexts<1>(env, {data}, SignPKCS1);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetPKCS1Data)(JNIEnv* env, jobject) {
  return javaString(env, GetPKCS1Data());
}
// The value is handed on without a range check at this level.
JNIEXPORT jint JNICALL ZOVA_NATIVE(SelectCert)(JNIEnv*, jobject, jint certType) {
  return SelectCert(certType);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetCertFinger)(JNIEnv* env, jobject) {
  return javaString(env, GetCertFinger());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertB64)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertB64());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertSerial)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertSerial());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertSubject)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertSubject());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertIssuer)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertIssuer());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertNotBefore)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertNotBefore());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSelectedCertNotAfter)(JNIEnv* env, jobject) {
  return javaString(env, GetSelectedCertNotAfter());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetHiCertType)(JNIEnv* env, jobject) {
  return javaString(env, GetHiCertType());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetHiCertUniformOrganizationID)(JNIEnv* env, jobject) {
  return javaString(env, GetHiCertUniformOrganizationID());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetHiCertTailCitizenID)(JNIEnv* env, jobject) {
  return javaString(env, GetHiCertTailCitizenID());
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetCardPriSec)(JNIEnv* env, jobject) {
  return javaString(env, GetCardPriSec());
}
// Certificate first, data second; as with the other two-text natives, a swapped pair would still
// compile.
JNIEXPORT jint JNICALL ZOVA_NATIVE(CertEncrypt)(JNIEnv* env, jobject, jstring cert, jstring data) {
  return withTexts<2>(env, {cert, data}, CertEncrypt);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetCertEncryptedData)(JNIEnv* env, jobject) {
  return javaString(env, GetCertEncryptedData());
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SymEncrypt)(JNIEnv* env, jobject, jstring key, jstring data) {
  return withTexts<2>(env, {key, data}, SymEncrypt);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSymEncryptedData)(JNIEnv* env, jobject) {
  return javaString(env, GetSymEncryptedData());
}
JNIEXPORT jint JNICALL ZOVA_NATIVE(SymDecrypt)(JNIEnv* env, jobject, jstring key, jstring data) {
  return withTexts<2>(env, {key, data}, SymDecrypt);
}
JNIEXPORT jstring JNICALL ZOVA_NATIVE(GetSymDecryptedData)(JNIEnv* env, jobject) {
  return javaString(env, GetSymDecryptedData());
}

}  // extern "C"
