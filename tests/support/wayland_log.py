#!/usr/bin/env python3
"""What a Wayland client under test asked of its compositor and was told, read from the
log libwayland writes to standard error when WAYLAND_DEBUG=1 (requests marked "->")."""
import re


def window_surface(log):
    """The wl_surface of the client's first xdg surface (its window), or None."""
    made = re.search(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@\d+, wl_surface@(\d+)\)", log)
    return made.group(1) if made else None


def title_bar_surfaces(log):
    """Whether surfaces were placed on the window's own (libdecor's title bar and border
    are such subsurfaces)."""
    surface = window_surface(log)
    return surface is not None and re.search(
        rf"get_subsurface\(new id wl_subsurface@\d+, wl_surface@\d+, wl_surface@{surface}\)", log) is not None


def decoration_modes(log):
    """The decoration modes the compositor configured (zxdg_toplevel_decoration_v1: 1
    client-side, 2 server-side), in order."""
    return re.findall(r"zxdg_toplevel_decoration_v1@\d+\.configure\((\d+)\)", log)


def toplevel_requests(log, kind):
    """How many requests of that kind (move, resize) the client's toplevels made."""
    return len(re.findall(rf"-> xdg_toplevel@\d+\.{kind}\(", log))


def size_bounds(log):
    """The last minimum and maximum size given to a toplevel, each as a pair of texts."""
    least = re.findall(r"xdg_toplevel@\d+\.set_min_size\((\d+), (\d+)\)", log)
    most = re.findall(r"xdg_toplevel@\d+\.set_max_size\((\d+), (\d+)\)", log)
    return (least[-1] if least else None), (most[-1] if most else None)


def pointer(log):
    """Where the compositor last told the client its pointer is on the window (window
    coordinates), or None while the pointer is elsewhere (another surface, a title bar,
    nowhere)."""
    surface, on_window, at = window_surface(log), False, None
    for event in re.finditer(r"wl_pointer@\d+\.(enter|leave|motion)\(([^)]*)\)", log):
        fields = [f.strip() for f in event.group(2).split(",")]
        if event.group(1) == "enter":
            on_window = fields[1] == f"wl_surface@{surface}"
            at = (float(fields[2]), float(fields[3]))
        elif event.group(1) == "leave":
            on_window = False
        else:
            at = (float(fields[1]), float(fields[2]))
    return at if on_window else None
