#pragma once
// Gives the String method "Calculate" the compile-time evaluator. The
// script library cannot reach the compiler, which sits above it, so every
// program that runs scripts calls this once at start-up.

namespace compiler {

void RegisterStringCalculator();

}  // namespace compiler
