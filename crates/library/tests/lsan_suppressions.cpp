// The end-to-end test loads the embedder: ONNX Runtime keeps a few process-wide allocations it
// never frees, and the leak checker of the sanitizer build is told to let them be.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}
