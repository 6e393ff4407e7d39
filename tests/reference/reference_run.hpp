#pragma once
// A whole run with every measurement sent through the literal reference
// chain, one after the other and nothing memoised: what the tool's own run
// must equal byte for byte, and the cost it is measured against.
#include <string>

#include "main/run_sequence.hpp"

namespace no2avk {

void WriteWithReferenceChain(const RunInputs& inputs, ResultFiles& files);

// RunNo2Avk with the records of the reference chain.
int RunWithReferenceChain(const std::string& directory = "", RunStreams streams = {});

}  // namespace no2avk
