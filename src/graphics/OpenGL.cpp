/*
 * Brings up EGL with an OpenGL ES 2 context on a window, or on a pbuffer when the window is
 * offscreen, and offers the drawing calls that use it. init() runs chooseConfig(), creates the
 * context and has makeSurfaceCurrent() create and bind the surface. The handles are stored as the
 * steps succeed, so destroy() can undo an init() that stopped half way. Textures and programs need
 * a successful init() first, since GL calls act on the calling thread's current context.
 */
#include "graphics/OpenGL.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <array>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "sim/FaultSwitch.h"
#include "std/logging.h"
#include "std/platform/window_layer.h"

namespace {

NodeFactory::Registration<OpenGL> opengl_registration("opengl");

// Indexed by EGL error code minus 0x3000, so the order must follow the codes: EGL_SUCCESS (0x3000)
// is entry 0 and EGL_CONTEXT_LOST (0x300E) is entry 14.
constexpr std::array<const char*, 15> kEglErrorTexts = {
    "EGL function succeeded",
    "EGL is not initialized, or could not be initialized, for the specified display",
    "EGL cannot access a requested resource",
    "EGL failed to allocate resources for the requested operation",
    "EGL fail to access an unrecognized attribute or attribute value was passed in an attribute list",
    "EGLConfig argument does not name a valid EGLConfig",
    "EGLContext argument does not name a valid EGLContext",
    "EGL current surface of the calling thread is no longer valid",
    "EGLDisplay argument does not name a valid EGLDisplay",
    "EGL arguments are inconsistent",
    "EGLNativePixmapType argument does not refer to a valid native pixmap",
    "EGLNativeWindowType argument does not refer to a valid native window",
    "EGL one or more argument values are invalid",
    "EGLSurface argument does not name a valid surface configured for rendering",
    "EGL power management event has occurred",
};

// The varyings must keep the names and types used in minimal_fragment_shader(), or the program
// does not link.
const char* const kMinimalVertexShader =
    "#version 100\n"
    "uniform mat4 ProjMtx;\n"
    "attribute vec2 Position;\n"
    "attribute vec2 TexCoord;\n"
    "attribute vec4 Color;\n"
    "varying vec2 Frag_UV;\n"
    "varying vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_UV = TexCoord;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
    "}\n";

// The fragment shader of the minimal program; `swizzle` orders the channels
// the display expects ("rgba", or "bgra" for a red/blue-swapped panel).
std::string minimal_fragment_shader(const char* swizzle) {
  // The suffix applies to the whole product, so "bgra" gives `(Frag_Color * texture2D(Texture,
  // Frag_UV)).bgra`: vertex colour and texel are swapped together.
  return std::string("#version 100\n"
                     "precision mediump float;\n"
                     "uniform sampler2D Texture;\n"
                     "varying vec2 Frag_UV;\n"
                     "varying vec4 Frag_Color;\n"
                     "void main() {\n"
                     "  gl_FragColor = (Frag_Color * texture2D(Texture, Frag_UV)).") +
         swizzle + ";\n}\n";
}

// Whether a shader compiled or a program linked (`get`/`info` are the
// shader's or the program's queries); on failure logs `failure` with the
// object's info log.
bool gl_build_succeeded(GLuint object, GLenum status_name, void (*get)(GLuint, GLenum, GLint*),
                        void (*info)(GLuint, GLsizei, GLsizei*, GLchar*), const char* failure) {
  // Starts as GL_FALSE so that a query that writes nothing, as for an invalid object, counts as a
  // failure.
  GLint status = GL_FALSE;
  get(object, status_name, &status);
  if (status == GL_TRUE) return true;
  char log[1024] = {};
  info(object, sizeof log, nullptr, log);
  LOG("Error: ", failure, log);
  return false;
}

// The code the layer's switch makes the call fail with, 0 when it goes through.
EGLint injected_egl_error(window_layer::EglCall call) { return window_layer::egl_fault(call).take(); }

}  // namespace

OpenGL::OpenGL(const VTree& tree)
    : Component(tree),
      configAttributes{EGL_BUFFER_SIZE, 16,
                       EGL_RED_SIZE, 8,
                       EGL_BLUE_SIZE, 8,
                       EGL_GREEN_SIZE, 8,
                       EGL_ALPHA_SIZE, 8,
                       EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER,
                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                       EGL_NONE},
      contextAttributes{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE},
      clear_color(member::tree(this, "clear_color").set("value", "0,0,0,1")),
      red_blue_swap(member::tree(this, "red_blue_swap", "Red Blue Swap", "Swaps the red and blue channels for the display.")
                        .set("value", "false")) {
  // The handler only raises a flag. The GL call waits for clear(), which checks that there is a
  // context first.
  clear_color.value.get(EVENT_VALUE_CHANGED).connect([this] { clearColorChanged_.store(true); });
}

// Releases no EGL object; that is left to destroy().
OpenGL::~OpenGL() = default;

StringView OpenGL::eglErrorText(int code) {
  // For example, 0x3008 gives index 8, the EGLDisplay text. A code below 0x3000 gives a negative
  // index and 0x300F gives 15, one past the end; both return an empty view.
  const int index = code - 0x3000;
  if (index < 0 || index >= static_cast<int>(kEglErrorTexts.size())) return StringView();
  return kEglErrorTexts[static_cast<std::size_t>(index)];
}

// `chosen` means that eglChooseConfig() itself succeeded, not that a config matched: no match is
// still EGL_TRUE, so callers must check `count` too. `display` is filled in before the later steps
// can fail, which lets the caller terminate it.
OpenGL::ConfigChoice OpenGL::chooseConfig(window_layer::Window* window, const std::vector<std::int32_t>& attributes) {
  using window_layer::EglCall;
  const auto fail = [](StringView call, EGLint code) { LOG("Error: ", call, " ", eglErrorText(code)); };
  ConfigChoice choice;

  // An injected code replaces the real call and is also what gets logged, as eglGetError() knows
  // nothing of it. The later EGL steps follow the same pattern.
  EGLint code = injected_egl_error(EglCall::GetDisplay);
  EGLDisplay display = code ? EGL_NO_DISPLAY : static_cast<EGLDisplay>(window_layer::egl_display(window));
  if (display == EGL_NO_DISPLAY) {
    fail("eglGetDisplay", code ? code : eglGetError());
    return choice;
  }
  choice.display = display;

  code = injected_egl_error(EglCall::Initialize);
  if (code || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    fail("eglInitialize", code ? code : eglGetError());
    return choice;
  }

  // The surface type has to suit the window, whatever the caller listed. The terminator comes off
  // so that a pair can be appended, and goes back on last because EGL reads the list up to
  // EGL_NONE.
  std::vector<EGLint> list(attributes.begin(), attributes.end());
  if (!list.empty() && list.back() == EGL_NONE) list.pop_back();
  const EGLint surface_type = window_layer::offscreen(window) ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT;
  bool named = false;
  // Names sit at even indices and values at odd ones, so stepping by two keeps a value from being
  // taken for a name. The list of OpenGL names no surface type and gets a pair appended; that of
  // OpenGLES names it at index 10, so entry 11 is replaced.
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (list[i] != EGL_SURFACE_TYPE) continue;
    list[i + 1] = surface_type;
    named = true;
  }
  if (!named) list.insert(list.end(), {EGL_SURFACE_TYPE, surface_type});
  list.push_back(EGL_NONE);

  EGLConfig config = nullptr;
  EGLint count = 0;
  code = injected_egl_error(EglCall::ChooseConfig);
  // With room for one config, count comes back as 0 or 1, and config stays null when nothing
  // matched.
  if (code || eglChooseConfig(display, list.data(), &config, 1, &count) != EGL_TRUE) {
    fail("eglChooseConfig", code ? code : eglGetError());
    return choice;
  }
  choice.config = config;
  choice.count = count;
  choice.chosen = true;
  return choice;
}

// Takes over the context on failure: both error paths destroy it, so after a null return the
// caller must not use or destroy it. On success the caller owns context and surface, and both are
// current on this thread. Width and height serve only the pbuffer; a window surface takes its size
// from the native window.
void* OpenGL::makeSurfaceCurrent(void* display_handle, void* config_handle, void* context_handle,
                                 window_layer::Window* window, int width, int height) {
  using window_layer::EglCall;
  const auto display = static_cast<EGLDisplay>(display_handle);
  const auto config = static_cast<EGLConfig>(config_handle);
  const auto context = static_cast<EGLContext>(context_handle);
  const auto fail = [](StringView call, EGLint code) { LOG("Error: ", call, " ", eglErrorText(code)); };

  EGLint code = injected_egl_error(EglCall::CreateSurface);
  EGLSurface surface = EGL_NO_SURFACE;
  if (!code) {
    if (window_layer::offscreen(window)) {
      const EGLint pbuffer[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbuffer);
    } else {
      surface = eglCreateWindowSurface(display, config,
                                       static_cast<EGLNativeWindowType>(window_layer::native_window(window)), nullptr);
    }
  }
  if (surface == EGL_NO_SURFACE) {
    // Read before the clean-up, because a further EGL call replaces the error that eglGetError()
    // reports.
    const EGLint error = code ? code : eglGetError();
    eglDestroyContext(display, context);
    fail("eglCreateWindowSurface", error);
    return nullptr;
  }

  code = injected_egl_error(EglCall::MakeCurrent);
  if (code || eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
    const EGLint error = code ? code : eglGetError();
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    fail("eglMakeCurrent", error);
    return nullptr;
  }
  return surface;
}

void OpenGL::init(window_layer::Window* window) {
  using window_layer::EglCall;
  const auto fail = [](StringView call, EGLint code) { LOG("Error: ", call, " ", eglErrorText(code)); };

  const ConfigChoice choice = chooseConfig(window, configAttributes);
  // Stored even when choosing failed, so that destroy() can terminate the display.
  display_ = choice.display;
  if (!choice.chosen) return;
  configCount = choice.count;
  // This display's rule: exactly one, else the count is logged (with room
  // for one, 0: nothing matched).
  if (choice.count != 1) {
    LOG("Error: ", "Multiple configs ", choice.count);
    return;
  }
  const auto display = static_cast<EGLDisplay>(choice.display);
  const auto config = static_cast<EGLConfig>(choice.config);
  config_ = config;

  const EGLint code = injected_egl_error(EglCall::CreateContext);
  EGLContext context = code ? EGL_NO_CONTEXT : eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes.data());
  if (context == EGL_NO_CONTEXT) return fail("eglCreateContext", code ? code : eglGetError());

  const std::vector<int> size = window_layer::window_property(window, window_layer::kSize);
  // Anything but exactly two values counts as a size of 0 by 0.
  surfaceWidth_ = size.size() == 2 ? size[0] : 0;
  surfaceHeight_ = size.size() == 2 ? size[1] : 0;
  EGLSurface surface = makeSurfaceCurrent(display, config, context, window, surfaceWidth_, surfaceHeight_);
  if (surface == EGL_NO_SURFACE) return;
  // Stored only now: had makeSurfaceCurrent() failed, the context would already be gone and
  // destroy() would release it a second time.
  context_ = context;
  surface_ = surface;

  // Lowered before the colour is read. A change that arrives in between raises the flag again for
  // the next clear(); in the other order it could be lost.
  clearColorChanged_.store(false);
  applyClearColor();
  // Both buffers of the window start in the clear colour.
  for (int i = 0; i < 2; ++i) {
    glClear(GL_COLOR_BUFFER_BIT);
    swapBuffers();
  }
}

void OpenGL::applyClearColor() {
  const std::vector<double> color = clear_color.value.get();
  // With fewer than four components the previous clear colour stays in force; extra components are
  // ignored.
  if (color.size() < 4) return;
  glClearColor(static_cast<GLfloat>(color[0]), static_cast<GLfloat>(color[1]), static_cast<GLfloat>(color[2]),
               static_cast<GLfloat>(color[3]));
}

void OpenGL::clear() {
  if (!context_) return;
  // exchange() reads and lowers the flag in one step, so several changes between two frames cost a
  // single update.
  if (clearColorChanged_.exchange(false)) applyClearColor();
  glClear(GL_COLOR_BUFFER_BIT);
}

void OpenGL::swapBuffers() {
  if (display_ && surface_) eglSwapBuffers(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_));
}

// Expects four bytes per pixel in RGBA order, so 2 by 2 pixels take 16 bytes; null pixels allocate
// storage with undefined contents. The texture is left bound and belongs to the caller.
unsigned int OpenGL::createTexture(int width, int height, const void* pixels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter needs mipmaps; with only level 0 defined, the texture would be
  // incomplete without this line.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  return texture;
}

// The caller owns a nonzero result. On failure the shader object is already deleted.
unsigned int OpenGL::compileShader(unsigned int type, const char* source) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) {
    LOG("Error: glCreateShader failed (no current context)");
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  if (!gl_build_succeeded(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader does not compile: ")) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

unsigned int OpenGL::createMinimal2DProgram() {
  const GLuint program = glCreateProgram();
  if (program == 0) {
    LOG("Error: glCreateProgram failed (no current context)");
    return 0;
  }
  const GLuint vertex = compileShader(GL_VERTEX_SHADER, kMinimalVertexShader);
  // The swizzle is fixed here, so a later change of red_blue_swap shows only in programs made
  // after it. The temporary string behind c_str() lives until compileShader() has returned.
  const GLuint fragment =
      vertex == 0
          ? 0
          : compileShader(GL_FRAGMENT_SHADER,
                          minimal_fragment_shader(red_blue_swap.value.get() ? "bgra" : "rgba").c_str());
  // After a failed vertex shader the fragment shader is not tried, so at most the vertex shader is
  // left to delete.
  if (vertex == 0 || fragment == 0) {
    if (vertex) glDeleteShader(vertex);
    glDeleteProgram(program);
    return 0;
  }
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // The program keeps what it needs of the shaders.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  if (!gl_build_succeeded(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "program does not link: ")) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

void OpenGL::destroy() {
  EGLDisplay display = static_cast<EGLDisplay>(display_);
  if (display) {
    // Unbinding comes first because EGL puts off destroying a context or surface for as long as it
    // is current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display, static_cast<EGLContext>(context_));
    if (surface_) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
    eglTerminate(display);
  }
  // With the handles cleared, a second destroy() does nothing and clear() and swapBuffers() become
  // no-ops.
  display_ = nullptr;
  config_ = nullptr;
  context_ = nullptr;
  surface_ = nullptr;
}
