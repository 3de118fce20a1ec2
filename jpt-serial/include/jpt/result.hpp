#pragma once
// A value or an error text (toolkit/result.hpp): what every JPT operation
// hands back.

#include "toolkit/result.hpp"

namespace qvl::jpt {

using JptError = toolkit::Error;
template <class T>
using Result = toolkit::Result<T>;
using Done = toolkit::Done;

}  // namespace qvl::jpt
