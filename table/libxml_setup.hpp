// The one-time set-up of libxml2 that every XML reader of the system relies on.
#pragma once

namespace quillmere::table {

/// Initialises libxml2 for use from several threads, installs an external-entity loader
/// that refuses everything and silences the messages libxml2 would print to stderr, once
/// per process.
void init_libxml_once();

}  // namespace quillmere::table
