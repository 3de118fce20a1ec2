#pragma once
// The one rule for every co_await in this tree, because of a g++ 12 fault:
//
//   Never make an object that owns memory (a capturing lambda, an aggregate
//   or braced list, a std::string or container, a `?:` choosing between
//   such values) as a temporary in the operand of a co_await. Name it in a
//   local first and pass the local (moved, if it is not needed again).
//
// g++ 12 destroys such temporaries twice when they live across the
// suspension: AddressSanitizer reports a double or bad free, a plain build
// corrupts the heap and fails later, far from the cause. Temporaries that
// own nothing (pointers, numbers, string views, references), the awaitable
// itself and the value a co_await yields are safe. A named job may own
// memory: runtime::spawn_blocking moves it and destroys it once
// (runtime/tests/blocking_test.cpp). Code shaped by the rule says
// "see runtime/await_rule.hpp".
