// Name constraints of a certification path (RFC 5280 4.2.1.10): an
// authority's nameConstraints extension checked against the names of a
// certificate below it. Processed are the name forms a path carries:
// directoryName (against the subject, and directory names among the
// alternative names), dNSName, rfc822Name (against the alternative names,
// or the subject's emailAddress attributes when there are none) and
// iPAddress. A constraint of any other form, or one with a minimum or
// maximum distance, is not processed, and the caller refuses the path.
// Everything read comes from peers: every length is checked, nothing is
// kept.
#pragma once

#include <cstdint>

constexpr int X509_NC_WITHIN = 0;       // every name keeps to the constraints
constexpr int X509_NC_VIOLATED = 1;     // a name outside the permitted or inside an excluded subtree
constexpr int X509_NC_UNPROCESSED = 2;  // a constraint this check does not know, or unreadable bytes

// constraints: the NameConstraints value (the SEQUENCE inside the
// extension's OCTET STRING). subject: the certificate's whole subject Name.
// altNames: the GeneralNames of its subjectAltName, or NULL and 0.
int X509_CheckNameConstraints(const uint8_t *constraints, uint32_t constraintsLen, const uint8_t *subject,
                              uint32_t subjectLen, const uint8_t *altNames, uint32_t altNamesLen);
