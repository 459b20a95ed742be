#pragma once

// Whether the current platform can give this process an OpenGL context. The
// offscreen platform cannot, and some Qt OpenGL queries (QGLFormat::hasOpenGL,
// QGLPixelBuffer::hasOpenGLPbuffers) crash there instead of answering false:
// views ask this first. Needs a QGuiApplication.
bool isOpenGLAvailable();
