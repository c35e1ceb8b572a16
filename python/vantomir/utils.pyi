# Types of vantomir.utils.
from _vantomir import default_process as default_process

__all__ = ["default_process"]
