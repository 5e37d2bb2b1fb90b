/* The desktop benchmarks' reference: a bare SDL2 window with the hints the desktop's shell sets,
   which shows one frame of its own and then waits to be ended. Given "--repaint", it fills and
   shows its whole window again every 250 ms, as the desktop's tick does: the idle reference. */
#include <SDL2/SDL.h>
#include <string.h>

static void paint(SDL_Window* window) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == NULL) return;
  SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 0xF4, 0xF5, 0xF7));
  SDL_UpdateWindowSurface(window);
}

int main(int argc, char** argv) {
  int const repaint = argc > 1 && strcmp(argv[1], "--repaint") == 0;
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("Kelvane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 900, 600,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (window == NULL) return 1;
  if (SDL_GetWindowSurface(window) == NULL) return 1;
  paint(window);
  SDL_ShowWindow(window);
  Uint32 next = SDL_GetTicks() + 250;
  for (;;) {
    SDL_Event event;
    if (!repaint) {
      if (SDL_WaitEvent(&event) && event.type == SDL_QUIT) break;
      continue;
    }
    int const wait = (int)(next - SDL_GetTicks());
    if (wait > 0 && SDL_WaitEventTimeout(&event, wait)) {
      if (event.type == SDL_QUIT) break;
      continue;
    }
    if ((int)(next - SDL_GetTicks()) <= 0) {
      paint(window);
      next += 250;
    }
  }
  SDL_Quit();
  return 0;
}
