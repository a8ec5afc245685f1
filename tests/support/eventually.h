// Waiting in a test for something another process does.
#pragma once

#include <chrono>
#include <functional>

// Asks `condition` every millisecond until it holds; false if it still
// does not after `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
