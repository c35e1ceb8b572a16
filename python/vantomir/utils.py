"""Text preprocessing: ``default_process`` lower-cases, trims and turns every
non-alphanumeric character into a space."""

import _vantomir
from vantomir import _docs

__all__ = ["default_process"]

default_process = _docs.twin(_vantomir.default_process, "default_process", __name__,
                             _docs.other_doc("default_process", "utils.default_process"))
