"""A minimal XDND drag source on libX11 through ctypes, as a file manager drops files.

drop_uris(display_name, target, x, y, uris) takes a window, a point inside it in root
coordinates and the URIs to drop. It owns XdndSelection on a window of its own, sends
XdndEnter, XdndPosition, waits for XdndStatus, sends XdndDrop, answers the target's
SelectionRequest for text/uri-list and waits for XdndFinished. It raises XdndError when
the target refuses or does not answer in time.
"""
import ctypes
import ctypes.util
import select
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Atom = ctypes.c_ulong
Window = ctypes.c_ulong
Time = ctypes.c_ulong

CLIENT_MESSAGE = 33
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
PROP_MODE_REPLACE = 0
XDND_VERSION = 5


class XdndError(Exception):
    pass


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ClientMessageData)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCreateSimpleWindow.restype = Window
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x11.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
_x11.XGetSelectionOwner.restype = Window
_x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x11.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_char_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]


class _Source:
    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise XdndError(f"cannot open display {display_name}")
        root = _x11.XDefaultRootWindow(self.display)
        self.window = _x11.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        names = ["XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
                 "XdndFinished", "XdndLeave", "XdndActionCopy", "text/uri-list", "ATOM"]
        self.atom = {name: _x11.XInternAtom(self.display, name.encode(), 0) for name in names}

    def close(self):
        _x11.XDestroyWindow(self.display, self.window)
        _x11.XCloseDisplay(self.display)

    def send(self, target, message, l0, l1=0, l2=0, l3=0, l4=0):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = target
        event.xclient.message_type = self.atom[message]
        event.xclient.format = 32
        for i, value in enumerate((l0, l1, l2, l3, l4)):
            event.xclient.data.l[i] = value
        _x11.XSendEvent(self.display, target, 0, 0, ctypes.byref(event))
        _x11.XFlush(self.display)

    def next_event(self, deadline):
        """The next event for our window, or None when the deadline passes."""
        while True:
            if _x11.XPending(self.display):
                event = XEvent()
                _x11.XNextEvent(self.display, ctypes.byref(event))
                return event
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([_x11.XConnectionNumber(self.display)], [], [], min(left, 0.1))

    def answer_request(self, request, data):
        """Hands the URI list to the target, or refuses a target type we do not offer."""
        reply = XEvent()
        reply.xselection.type = SELECTION_NOTIFY
        reply.xselection.requestor = request.requestor
        reply.xselection.selection = request.selection
        reply.xselection.target = request.target
        reply.xselection.time = request.time
        reply.xselection.property = 0
        if request.target == self.atom["text/uri-list"] and request.property:
            _x11.XChangeProperty(self.display, request.requestor, request.property, request.target, 8,
                                 PROP_MODE_REPLACE, data, len(data))
            reply.xselection.property = request.property
        _x11.XSendEvent(self.display, request.requestor, 0, 0, ctypes.byref(reply))
        _x11.XFlush(self.display)


def drop_uris(display_name, target, x, y, uris, timeout=10.0):
    source = _Source(display_name)
    try:
        data = "".join(uri + "\r\n" for uri in uris).encode()
        atoms = source.atom
        _x11.XSetSelectionOwner(source.display, atoms["XdndSelection"], source.window, 0)
        if _x11.XGetSelectionOwner(source.display, atoms["XdndSelection"]) != source.window:
            raise XdndError("could not own XdndSelection")
        deadline = time.monotonic() + timeout
        source.send(target, "XdndEnter", source.window, XDND_VERSION << 24, atoms["text/uri-list"])
        source.send(target, "XdndPosition", source.window, 0, (x << 16) | y, 0, atoms["XdndActionCopy"])

        dropped = False
        while True:
            event = source.next_event(deadline)
            if event is None:
                stage = "XdndFinished" if dropped else "XdndStatus"
                raise XdndError(f"no {stage} from window {target:#x} within {timeout} s")
            if event.type == SELECTION_REQUEST:
                source.answer_request(event.xselectionrequest, data)
            elif event.type == CLIENT_MESSAGE:
                message = event.xclient
                if message.message_type == atoms["XdndStatus"] and not dropped:
                    if not message.data.l[1] & 1:
                        source.send(target, "XdndLeave", source.window)
                        raise XdndError(f"window {target:#x} does not accept the drop")
                    source.send(target, "XdndDrop", source.window, 0, 0)
                    dropped = True
                elif message.message_type == atoms["XdndFinished"] and dropped:
                    return
    finally:
        source.close()
