// The host and path of a request target, for Request::host and Request::path.
//
// An absolute-form target ("http://user@host:81/path?q#f") names its own
// host: the authority after "://" up to the first '/', '?' or '#', without
// any userinfo before an '@'. Only a target that does not start with '/' and
// has no '/' or '?' before its "://" is taken as absolute. Any other target
// is all path. The path ends before the first '?' or '#'; it stays
// percent-encoded. Pure.
#pragma once

#include <string>
#include <string_view>

namespace tarnwel::http {

// Sets path, and host when the target names one (host is left as it was
// otherwise: the caller's Host header). Reuses the strings' buffers.
void splitTarget(std::string_view target, std::string& host, std::string& path);

}  // namespace tarnwel::http
