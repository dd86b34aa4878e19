// What a failed call means, for callers above the platform layer that
// must tell one kind of failure from another without knowing errno.
#pragma once

namespace kestrel {

// Whether the last failure was a refusal to write: access denied, an
// operation not permitted, a read-only file system or attribute.
bool failure_was_refusal();

}  // namespace kestrel
