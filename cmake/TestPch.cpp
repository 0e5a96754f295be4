// The translation unit that makes the test executables' shared precompiled header
// (corvane_test_pch in cmake/Corvane.cmake); it holds nothing of its own.
