// The one-time set-up of libxml2 that every XML reader of this room relies on.
#pragma once

namespace quillmere::table::detail {

/// Initialises libxml2 for use from several threads and installs an external-entity loader
/// that refuses everything, once per process.
void init_libxml_once();

}  // namespace quillmere::table::detail
