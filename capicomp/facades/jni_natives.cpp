// The natives of com.Mero.QrbVurmoATLApplet: each hands its Java arguments to the flat export
// of the same operation, so both share the library's one component object. A null String
// argument answers -1 or null without calling the export. The generated header makes the
// compiler check every signature against the Java class.

#include <jni.h>

#include <tuple>
#include <type_traits>

#include "capicomp/facades/flat_exports.h"
#include "com_Mero_QrbVurmoATLApplet.h"
#include "platform/java_text.h"

namespace {

using platform::java::javaString;
using platform::java::JavaText;

// A Java number argument, passed through as it is.
struct JavaNumber {
  // The unused JNIEnv* gives this type the same constructor shape as JavaText, because callExport
  // builds either one with (env, argument).
  JavaNumber(JNIEnv*, jint value) : value(value) {}
  // A jint cannot be null, so a number never holds back a call; 0 and negative values reach the
  // export, which has to judge them.
  bool present() const { return true; }
  jint get() const { return value; }
  jint value;
};

// The choice is made per argument at compile time: jstring becomes JavaText and every other type
// becomes JavaNumber. A jlong would therefore compile too and be cut to 32 bits, so a native with
// another Java type needs its own case here.
template <typename JavaType>
using ArgumentOf = std::conditional_t<std::is_same_v<JavaType, jstring>, JavaText, JavaNumber>;

// Copying an argument can fail (out of memory); nothing may be thrown into the JVM, so such a
// call answers as one with a missing argument.
template <auto Export, typename... JavaArgs>
auto callExport(JNIEnv* env, JavaArgs... args) noexcept {
  using Result = std::conditional_t<std::is_same_v<decltype(Export(ArgumentOf<JavaArgs>(
                                                       env, args).get()...)),
                                                   BSTR>,
                                    jstring, jint>;
  const Result missing = [] {
    if constexpr (std::is_same_v<Result, jstring>) {
      return jstring{nullptr};
    } else {
      return jint{-1};
    }
  }();
  try {
    const std::tuple<ArgumentOf<JavaArgs>...> arguments(ArgumentOf<JavaArgs>(env, args)...);
    const bool complete =
        std::apply([](const auto&... a) { return (a.present() && ...); }, arguments);
    if (!complete) return missing;
    const auto result =
        std::apply([](const auto&... a) { return Export(a.get()...); }, arguments);
    if constexpr (std::is_same_v<Result, jstring>) {
      return javaString(env, result);
    } else {
      return jint{result};
    }
  } catch (...) {
    return missing;
  }
}

}  // namespace

// Pastes the method name onto the JNI prefix, as in Java_com_Mero_QrbVurmoATLApplet_Hash. Plain
// pasting works for names without an underscore, which JNI would spell _1, and for methods without
// a native overload, which would need a signature suffix.
#define NATIVE(name) Java_com_Mero_QrbVurmoATLApplet_##name

extern "C" {

// The Java name differs from the export's here: GetVersion is served by GetDllVersion, while the
// other natives use one name for both.
JNIEXPORT jstring JNICALL NATIVE(GetVersion)(JNIEnv* env, jobject) {
  return callExport<GetDllVersion>(env);
}
// Takes no argument, so the call is always made. A native that answered -1 for a null String never
// entered the component, so the code read here still belongs to what ran before it.
JNIEXPORT jint JNICALL NATIVE(GetErrorCode)(JNIEnv* env, jobject) {
  return callExport<GetErrorCode>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetErrorMsg)(JNIEnv* env, jobject) {
  return callExport<GetErrorMsg>(env);
}
JNIEXPORT jint JNICALL NATIVE(GetCapiErrorCode)(JNIEnv* env, jobject) {
  return callExport<GetCapiErrorCode>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCapiErrorMsg)(JNIEnv* env, jobject) {
  return callExport<GetCapiErrorMsg>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetMacAddress)(JNIEnv* env, jobject) {
  return callExport<GetMacAddress>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetOSName)(JNIEnv* env, jobject) {
  return callExport<GetOSName>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetUserHomePath)(JNIEnv* env, jobject) {
  return callExport<GetUserHomePath>(env);
}
JNIEXPORT jstring JNICALL NATIVE(RegReadHKCU)(JNIEnv* env, jobject, jstring strName) {
  return callExport<RegReadHKCU>(env, strName);
}
JNIEXPORT jint JNICALL NATIVE(RegWriteHKCUInt)(JNIEnv* env, jobject, jstring strName, jint dw) {
  return callExport<RegWriteHKCUInt>(env, strName, dw);
}
// Either String being null stops the write. An empty String is not null, so it passes the check
// and is left to the export.
JNIEXPORT jint JNICALL NATIVE(RegWriteHKCUStr)(JNIEnv* env, jobject, jstring strName, jstring str) {
  return callExport<RegWriteHKCUStr>(env, strName, str);
}
JNIEXPORT jstring JNICALL NATIVE(Hash)(JNIEnv* env, jobject, jstring strPlainText, jint dwFlags) {
  return callExport<Hash>(env, strPlainText, dwFlags);
}
JNIEXPORT jstring JNICALL NATIVE(HashFile)(JNIEnv* env, jobject, jstring strFileName,
                                           jint dwFlags) {
  return callExport<HashFile>(env, strFileName, dwFlags);
}
JNIEXPORT jint JNICALL NATIVE(SetProviderName)(JNIEnv* env, jobject, jstring strProviderName) {
  return callExport<SetProviderName>(env, strProviderName);
}
JNIEXPORT jstring JNICALL NATIVE(CreatePKCS10)(JNIEnv* env, jobject, jstring commonName,
                                               jint keyBits, jint genKeyFlags) {
  return callExport<CreatePKCS10>(env, commonName, keyBits, genKeyFlags);
}
// Returns just a code, unlike CreatePKCS10, which returns text. GetCsrForSign and GetCsrForEncrypt
// take no arguments, so their texts have to come from state that the library already holds when
// they are called.
JNIEXPORT jint JNICALL NATIVE(CreatePKCS10Pair)(JNIEnv* env, jobject, jstring commonName,
                                                jint keyBits, jint genKeyFlags) {
  return callExport<CreatePKCS10Pair>(env, commonName, keyBits, genKeyFlags);
}
JNIEXPORT jstring JNICALL NATIVE(GetCsrForSign)(JNIEnv* env, jobject) {
  return callExport<GetCsrForSign>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCsrForEncrypt)(JNIEnv* env, jobject) {
  return callExport<GetCsrForEncrypt>(env);
}
JNIEXPORT jint JNICALL NATIVE(AcceptPKCS7)(JNIEnv* env, jobject, jstring strPkcs7) {
  return callExport<AcceptPKCS7>(env, strPkcs7);
}
JNIEXPORT jint JNICALL NATIVE(SetDefaultPfxFileName)(JNIEnv* env, jobject, jstring strPrefix) {
  return callExport<SetDefaultPfxFileName>(env, strPrefix);
}
JNIEXPORT jint JNICALL NATIVE(PresetPasswdLengthRange)(JNIEnv* env, jobject, jint min, jint max) {
  return callExport<PresetPasswdLengthRange>(env, min, max);
}
// The four Strings share one type, so position alone keeps them apart: path, name, old password,
// new password. If one of them is null, -1 comes back before the export is called.
JNIEXPORT jint JNICALL NATIVE(ChangePfxPasswd)(JNIEnv* env, jobject, jstring strPfxPath,
                                               jstring strPfxName, jstring strOldPass,
                                               jstring strNewPass, jint dwFlags) {
  return callExport<ChangePfxPasswd>(env, strPfxPath, strPfxName, strOldPass, strNewPass, dwFlags);
}
JNIEXPORT jint JNICALL NATIVE(QueryPfxInfo)(JNIEnv* env, jobject, jstring strPfxPath,
                                            jstring strPfxName, jstring strPasswd, jint dwFlags,
                                            jint dwKeyUsage) {
  return callExport<QueryPfxInfo>(env, strPfxPath, strPfxName, strPasswd, dwFlags, dwKeyUsage);
}
// The argument list equals that of QueryPfxInfo, so exchanging the two exports would still
// compile. The result is only a code; the two GetImported natives below take no arguments and
// answer from the library's state.
JNIEXPORT jint JNICALL NATIVE(ImportPfxToIE)(JNIEnv* env, jobject, jstring strPfxPath,
                                             jstring strPfxName, jstring strPasswd, jint dwFlags,
                                             jint dwKeyUsage) {
  return callExport<ImportPfxToIE>(env, strPfxPath, strPfxName, strPasswd, dwFlags, dwKeyUsage);
}
JNIEXPORT jstring JNICALL NATIVE(GetImportedPfxFilePath)(JNIEnv* env, jobject) {
  return callExport<GetImportedPfxFilePath>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetImportedPfxFileName)(JNIEnv* env, jobject) {
  return callExport<GetImportedPfxFileName>(env);
}
JNIEXPORT jint JNICALL NATIVE(ExportPfxFromIE)(JNIEnv* env, jobject, jstring strSubject,
                                               jstring strPfxPath, jstring strPassword,
                                               jint dwFlags, jint dwKeyUsage) {
  return callExport<ExportPfxFromIE>(env, strSubject, strPfxPath, strPassword, dwFlags, dwKeyUsage);
}
// The export returns a BSTR, so a null among the three Strings gives a Java null rather than -1,
// and the caller has to test the reference.
JNIEXPORT jstring JNICALL NATIVE(ExportMobileFromPfx)(JNIEnv* env, jobject, jstring strPfxPath,
                                                      jstring strPfxName, jstring strPasswd,
                                                      jint dwFlags, jint dwKeyUsage) {
  return callExport<ExportMobileFromPfx>(env, strPfxPath, strPfxName, strPasswd, dwFlags,
                                         dwKeyUsage);
}
JNIEXPORT jstring JNICALL NATIVE(ExportMobileFromIE)(JNIEnv* env, jobject, jstring strSubject,
                                                     jstring strPasswd, jint dwFlags,
                                                     jint dwKeyUsage) {
  return callExport<ExportMobileFromIE>(env, strSubject, strPasswd, dwFlags, dwKeyUsage);
}
JNIEXPORT jstring JNICALL NATIVE(GetExportedPfxFilePath)(JNIEnv* env, jobject) {
  return callExport<GetExportedPfxFilePath>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetExportedPfxFileName)(JNIEnv* env, jobject) {
  return callExport<GetExportedPfxFileName>(env);
}
// A null filter gives -1, so a caller that has no filter must pass an empty String to reach the
// export at all.
JNIEXPORT jint JNICALL NATIVE(SelectSigner)(JNIEnv* env, jobject, jstring certFilter, jint dwFlags,
                                            jint dwKeyUsage) {
  return callExport<SelectSigner>(env, certFilter, dwFlags, dwKeyUsage);
}
JNIEXPORT jstring JNICALL NATIVE(GetSignerPfxFilePath)(JNIEnv* env, jobject) {
  return callExport<GetSignerPfxFilePath>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetSignerPfxFileName)(JNIEnv* env, jobject) {
  return callExport<GetSignerPfxFileName>(env);
}
JNIEXPORT jstring JNICALL NATIVE(SignPkcs1)(JNIEnv* env, jobject, jstring strContent,
                                            jint dwFlags) {
  return callExport<SignPkcs1>(env, strContent, dwFlags);
}
JNIEXPORT jstring JNICALL NATIVE(SignPkcs7)(JNIEnv* env, jobject, jstring strContent,
                                            jint dwFlags) {
  return callExport<SignPkcs7>(env, strContent, dwFlags);
}
JNIEXPORT jint JNICALL NATIVE(SelectSignerQRB)(JNIEnv* env, jobject, jstring certFilter,
                                               jint dwMediaRule) {
  return callExport<SelectSignerQRB>(env, certFilter, dwMediaRule);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertB64)(JNIEnv* env, jobject) {
  return callExport<GetCertB64>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertSubject)(JNIEnv* env, jobject) {
  return callExport<GetCertSubject>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertSubjectCN)(JNIEnv* env, jobject) {
  return callExport<GetCertSubjectCN>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertIssuer)(JNIEnv* env, jobject) {
  return callExport<GetCertIssuer>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertSerial)(JNIEnv* env, jobject) {
  return callExport<GetCertSerial>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertNotBefore)(JNIEnv* env, jobject) {
  return callExport<GetCertNotBefore>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertNotAfter)(JNIEnv* env, jobject) {
  return callExport<GetCertNotAfter>(env);
}
JNIEXPORT jstring JNICALL NATIVE(GetCertFinger)(JNIEnv* env, jobject) {
  return callExport<GetCertFinger>(env);
}
// iAlgorithm and dwFlags are both jint, so exchanging them would compile and change the meaning;
// the order has to follow the export's.
JNIEXPORT jstring JNICALL NATIVE(SymEncrypt)(JNIEnv* env, jobject, jstring strPlainText,
                                             jstring strPasswdHex, jint iAlgorithm, jint dwFlags) {
  return callExport<SymEncrypt>(env, strPlainText, strPasswdHex, iAlgorithm, dwFlags);
}
JNIEXPORT jstring JNICALL NATIVE(SymDecrypt)(JNIEnv* env, jobject, jstring strCipher,
                                             jstring strPasswdHex, jint iAlgorithm, jint dwFlags) {
  return callExport<SymDecrypt>(env, strCipher, strPasswdHex, iAlgorithm, dwFlags);
}
JNIEXPORT jstring JNICALL NATIVE(CertEncryptPkcs7)(JNIEnv* env, jobject, jstring strPlainText,
                                                   jstring strCertB64, jint iAlgorithm,
                                                   jint dwFlags) {
  return callExport<CertEncryptPkcs7>(env, strPlainText, strCertB64, iAlgorithm, dwFlags);
}
JNIEXPORT jstring JNICALL NATIVE(CertDecryptPkcs7)(JNIEnv* env, jobject, jstring strCipher,
                                                   jint dwFlags) {
  return callExport<CertDecryptPkcs7>(env, strCipher, dwFlags);
}
// dwIndex is signed and not checked at this level, so -1 goes on to the export like an ordinary
// index. The same holds for the GetIECert natives below that take an index.
JNIEXPORT jint JNICALL NATIVE(DeleteIECert)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<DeleteIECert>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertFinger)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertFinger>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertNotAfter)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertNotAfter>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertNotBefore)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertNotBefore>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertIssuer)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertIssuer>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertSubject)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertSubject>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertCommonName)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertCommonName>(env, dwIndex);
}
JNIEXPORT jstring JNICALL NATIVE(GetIECertSerial)(JNIEnv* env, jobject, jint dwIndex) {
  return callExport<GetIECertSerial>(env, dwIndex);
}
JNIEXPORT jint JNICALL NATIVE(GetIECertCount)(JNIEnv* env, jobject) {
  return callExport<GetIECertCount>(env);
}
JNIEXPORT jint JNICALL NATIVE(GetCertKeyUsage)(JNIEnv* env, jobject) {
  return callExport<GetCertKeyUsage>(env);
}
JNIEXPORT jstring JNICALL NATIVE(RegReadHKLM)(JNIEnv* env, jobject, jstring strName) {
  return callExport<RegReadHKLM>(env, strName);
}

}  // extern "C"
