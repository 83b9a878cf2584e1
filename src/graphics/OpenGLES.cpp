/*
 * Sets up an EGL surface with an OpenGL ES 2 context and supplies a program and a texture for
 * drawing a textured frame. It borrows the config choice, the surface creation and the error texts
 * from OpenGL, but keeps its own handles and reports the outcome of init() as a bool. Until init()
 * has succeeded, the drawing calls do nothing and the create calls return 0. destroy() releases
 * whatever init() got as far as storing.
 */
#include "graphics/OpenGLES.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include "core/NodeFactory.h"
#include "graphics/OpenGL.h"
#include "std/logging.h"
#include "std/platform/window_layer.h"

namespace {

NodeFactory::Registration<OpenGLES> OpenGLES_registration("opengles");

const char* const kOpenGLESDetail = "OpenGLES";

// Positions pass through unchanged, so vertices must already be in clip space: with w = 1, x and y
// run from -1 to 1 across the viewport.
const char* const kFrameVertexShader =
    "precision mediump float;\n"
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = a_position;\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// ES 2 gives fragment shaders no default float precision, so without the precision line this would
// not compile.
const char* const kFrameFragmentShader =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D s_texture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(s_texture, v_texCoord);\n"
    "}\n";

// Works on a copy because the base class takes its tree in the initializer list, before the
// constructor body could set the detail.
VTree opengles_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("detail", kOpenGLESDetail);
  return copy;
}

// A compiled shader, or 0: a shader that cannot be made or does not compile
// is logged with its log.
GLuint loadShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    // Holds at most 1023 characters of the log and the terminator; a longer log is cut off.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    LOG("Error: shader does not compile: ", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

EGLint opengles_injected(window_layer::EglCall call) { return window_layer::egl_fault(call).take(); }

}  // namespace

// The EGL_WINDOW_BIT listed here is only a default: chooseConfig() writes EGL_PBUFFER_BIT over it
// for an offscreen window.
OpenGLES::OpenGLES(const VTree& tree)
    : Component(opengles_tree(tree)),
      configAttributes{EGL_RED_SIZE, 8,
                       EGL_GREEN_SIZE, 8,
                       EGL_BLUE_SIZE, 8,
                       EGL_ALPHA_SIZE, 8,
                       EGL_DEPTH_SIZE, 0,
                       EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                       EGL_NONE},
      contextAttributes{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE} {}

OpenGLES::~OpenGLES() = default;

// On false, display_ may still hold a display that destroy() has to terminate, while context_ and
// surface_ are set only on full success.
bool OpenGLES::init(window_layer::Window* window) {
  using window_layer::EglCall;
  const auto fail = [](const char* call, EGLint code) {
    LOG("Error: ", call, " ", OpenGL::eglErrorText(code));
    return false;
  };

  const OpenGL::ConfigChoice choice = OpenGL::chooseConfig(window, configAttributes);
  display_ = choice.display;
  if (!choice.chosen) return false;
  // This display's rule: at least one, else the call is logged with EGL's
  // error, as a failing call is.
  if (choice.count < 1) return fail("eglChooseConfig", eglGetError());
  const auto display = static_cast<EGLDisplay>(choice.display);
  const auto config = static_cast<EGLConfig>(choice.config);

  const EGLint code = opengles_injected(EglCall::CreateContext);
  EGLContext context = code ? EGL_NO_CONTEXT : eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes.data());
  if (context == EGL_NO_CONTEXT) return fail("eglCreateContext", code ? code : eglGetError());

  const std::vector<int> size = window_layer::window_property(window, window_layer::kSize);
  EGLSurface surface = OpenGL::makeSurfaceCurrent(display, config, context, window, size.size() == 2 ? size[0] : 0,
                                                  size.size() == 2 ? size[1] : 0);
  // makeSurfaceCurrent() has already logged the error and destroyed the context, so there is
  // nothing to release here.
  if (surface == EGL_NO_SURFACE) return false;
  context_ = context;
  surface_ = surface;
  return true;
}

unsigned int OpenGLES::createProgram() {
  if (!context_) return 0;
  const GLuint vertex = loadShader(GL_VERTEX_SHADER, kFrameVertexShader);
  // Each step runs only if the one before gave a nonzero name, so the failure branch can tell what
  // exists and has to be deleted.
  const GLuint fragment = vertex ? loadShader(GL_FRAGMENT_SHADER, kFrameFragmentShader) : 0;
  const GLuint program = vertex && fragment ? glCreateProgram() : 0;
  if (program == 0) {
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    LOG("Error: the display's program cannot be made");
    return 0;
  }
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // Locations take effect at link time, so they must be bound before glLinkProgram(). Callers can
  // then feed positions to attribute 0 and texture coordinates to attribute 1 without a lookup.
  glBindAttribLocation(program, 0, "a_position");
  glBindAttribLocation(program, 1, "a_texCoord");
  glLinkProgram(program);
  // GL only marks an attached shader for deletion; it goes away together with the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    LOG("Error: program does not link: ", log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Makes the texture name and its sampling state but specifies no image. The texture is still bound
// on return and belongs to the caller.
unsigned int OpenGLES::createTexture() {
  if (!context_) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // ES 2 samples a texture whose sides are not powers of two, such as 800 by 480, only with
  // clamped edges; the default repeat mode would leave it incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glGenerateMipmap(GL_TEXTURE_2D);
  return texture;
}

void OpenGLES::clear() {
  if (context_) glClear(GL_COLOR_BUFFER_BIT);
}

void OpenGLES::swapBuffers() {
  if (display_ && surface_) eglSwapBuffers(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_));
}

void OpenGLES::destroy() {
  EGLDisplay display = static_cast<EGLDisplay>(display_);
  if (display) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display, static_cast<EGLContext>(context_));
    if (surface_) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
    // Comes last, since the calls above need a display that is still initialized.
    eglTerminate(display);
  }
  display_ = nullptr;
  context_ = nullptr;
  surface_ = nullptr;
}
