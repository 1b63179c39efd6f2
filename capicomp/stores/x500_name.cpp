/*
 * Renders X.509 names as text by walking their entries in encoded order, each written as a key,
 * "=" and a value. The lookup of a single attribute shares the value conversion with the full
 * form, so both show a value alike.
 */
#include "capicomp/stores/x500_name.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <algorithm>

#include "capicomp/state/hex.h"
#include "platform/ossl.h"

namespace capicomp {
namespace {

struct Abbreviation {
  int nid;
  const char* key;
};

constexpr Abbreviation kAbbreviations[] = {
    {NID_commonName, "CN"},
    {NID_surname, "SN"},
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_countryName, "C"},
    {NID_localityName, "L"},
    {NID_stateOrProvinceName, "S"},
    {NID_streetAddress, "STREET"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
    {NID_title, "T"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_domainComponent, "DC"},
    {NID_postalCode, "PostalCode"},
};

std::string attributeKey(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  const auto* row = std::find_if(std::begin(kAbbreviations), std::end(kAbbreviations),
                                 [nid](const Abbreviation& a) { return a.nid == nid; });
  if (row != std::end(kAbbreviations)) return row->key;
  char dotted[128];
  const int length = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  // OBJ_obj2txt returns the length the whole text needs, even when the buffer was too small, so a
  // length of 128 or more means a truncated number. The bare "OID" is used then rather than a
  // wrong identifier.
  if (length <= 0 || length >= static_cast<int>(sizeof dotted)) return "OID";
  return std::string("OID.") + dotted;
}

// Text values as UTF-8; a value of another ASN.1 type as "#" and the hex of its content.
std::string attributeValue(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  const ossl::Memory<> owner(utf8);
  // A negative length means the type has no UTF-8 conversion. An empty text value has length 0 and
  // stays empty instead of becoming "#".
  if (length < 0) {
    const auto* data = ASN1_STRING_get0_data(value);
    return "#" + hexEncode({data, static_cast<std::size_t>(ASN1_STRING_length(value))});
  }
  return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
}

}  // namespace

std::string x500Name(const X509_NAME* name) {
  std::string text;
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries of one relative name carry the same set number. C in set 0 followed by CN and E in
    // set 1 gives "C=US, CN=a + E=b".
    if (i > 0) text += set == previousSet ? " + " : ", ";
    previousSet = set;
    text += attributeKey(X509_NAME_ENTRY_get_object(entry));
    text += '=';
    text += attributeValue(X509_NAME_ENTRY_get_data(entry));
  }
  return text;
}

std::string nameAttribute(const X509_NAME* name, int nid) {
  // The search starts after the given index, so -1 includes entry 0.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  return attributeValue(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

}  // namespace capicomp
