#pragma once
// Names in the X.500 string form that certificate filters are written against: relative names
// in the order of the encoding joined by ", ", attributes of one relative name by " + ",
// each as an abbreviation (C, O, OU, CN, L, S, E, SN, ...) or "OID." and the dotted number,
// "=" and the value, without quoting. UTF-8.

#include <openssl/x509.h>

#include <string>

namespace capicomp {

std::string x500Name(const X509_NAME* name);

// The value of the first attribute `nid` of `name`, or empty.
std::string nameAttribute(const X509_NAME* name, int nid);

}  // namespace capicomp
