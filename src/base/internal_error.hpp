#pragma once
// A fault of the tool itself rather than of its inputs or its disk: an
// exception that is none of the run's own errors, or std::terminate. Either
// way the run reports it in one line, removes its pending files and ends
// with an exit status of its own.
#include <exception>
#include <string>
#include <string_view>

namespace no2avk {

// "no2avk: internal error: WHAT" and a line end; control characters in
// `what` become blanks so the report stays one line.
std::string InternalErrorLine(std::string_view what);

// The text of an exception for that line.
std::string DescribeException(const std::exception_ptr& error);

// Makes std::terminate, on any thread, clean up the pending files, write
// the line on stderr and end the process with `exitStatus`.
void InstallInternalErrorHandler(int exitStatus);

}  // namespace no2avk
