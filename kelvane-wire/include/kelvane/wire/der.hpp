// Finding the public key of an X.509 certificate without a certificate library: a walk over
// the DER headers to the SubjectPublicKeyInfo, whose SHA-256 digest is what a server pin names.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace kelvane::wire {

// The whole SubjectPublicKeyInfo element (header included) of a DER certificate, as a slice of
// the input; none when the bytes are not shaped like a certificate up to that element.
//
// A header is a tag byte and a length: below 0x80 the length itself, else 1 to 4 big-endian
// length bytes (0x80 and counts above 4 are refused). The input must open with a SEQUENCE
// (bytes after it are ignored) whose content opens with the to-be-signed SEQUENCE. Its
// elements are counted from 0 at the explicit version [0]; when the version is absent (a v1
// certificate) the first element is number 1. Element 6 is the answer when it is a SEQUENCE.
std::optional<std::span<uint8_t const>> spki_of_certificate(std::span<uint8_t const> der);

}  // namespace kelvane::wire
