/* Prints the X window that owns a selection, or 0x0 when none does; a
 * compositor owns _NET_WM_CM_S<screen> while it composites.
 *
 *     selection_owner <selection name>
 */
#include <X11/Xlib.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: selection_owner <selection name>\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "selection_owner: no display\n");
    return 1;
  }
  Window owner = XGetSelectionOwner(display, XInternAtom(display, argv[1], False));
  printf("0x%lx\n", (unsigned long)owner);
  XCloseDisplay(display);
  return 0;
}
