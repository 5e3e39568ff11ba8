// Carries the test programs' precompiled header; no code of its own.
