# SPDX-License-Identifier: MIT
import os
from typing import Any, BinaryIO, Dict, Iterator, List, Literal, NamedTuple, Optional, Tuple, Union

import numpy as np

__version__: str

_Path = Union[str, os.PathLike]
_Source = Union[str, os.PathLike, BinaryIO, bytes, bytearray, memoryview, np.ndarray]

def convert(script: _Path, target: _Path, echo: bool = ..., line_breaks: Literal["separator", "srt"] = ...,
            format: Literal["srt", "vtt"] = ...) -> None: ...

class Packet:
    def __init__(self, data: Union[bytes, bytearray, memoryview, np.ndarray]) -> None: ...
    @property
    def has_pcr(self) -> bool: ...
    @property
    def pcr_ms(self) -> float: ...

def read_pcrs(source: _Source, flow: Optional[str] = ...) -> np.ndarray: ...

class Finding(NamedTuple):
    rule: str
    level: str
    line: int
    column: int
    cue: Optional[int]
    message: str

def check_script(path: _Path, profile: str = ..., *, max_line_width: float = ...,
                 max_lines: int = ..., max_cps: float = ..., min_duration: float = ...,
                 max_duration: float = ..., min_gap: float = ..., fps: float = ...,
                 east_asian_widths: bool = ...) -> List[Finding]: ...

class PcrReport:
    packets: int
    packet_size: Optional[int]
    pids: List[Dict[str, Any]]
    stream: Dict[str, Any]
    pcrs: np.ndarray
    max_interval_ms: float
    name: Optional[str]
    def to_dict(self) -> Dict[str, Any]: ...
    def series(self, pid: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]: ...
    def plot(self, ax: Any = ..., pid: Optional[int] = ...) -> Any: ...

class CaptureReport:
    capture: Dict[str, Any]
    flows: List[Dict[str, Any]]
    pcrs: np.ndarray
    max_interval_ms: float
    name: Optional[str]
    def to_dict(self) -> Dict[str, Any]: ...
    def jitter(self, flow: str, pid: int) -> Tuple[np.ndarray, np.ndarray]: ...
    def plot(self, ax: Any = ..., flow: Optional[str] = ...) -> Any: ...

def check_pcr(source: _Source, max_interval_ms: float = ..., max_events: int = ...,
              max_jitter_ns: Optional[float] = ..., media_rate_bps: Optional[float] = ...,
              max_delay_factor_ms: Optional[float] = ...,
              flow: Optional[str] = ...) -> Union[PcrReport, CaptureReport]: ...

class Indicator(NamedTuple):
    number: str
    name: str
    priority: int
    dvb_only: bool
    finds: str
    limit: float
    unit: str
    option: Optional[str]

STREAM_INDICATORS: Tuple[Indicator, ...]

class StreamReport:
    failed: bool
    clock: Dict[str, Any]
    indicators: Dict[str, Dict[str, Any]]
    programs: List[Dict[str, Any]]
    pids: List[Dict[str, Any]]
    unreferenced_pids: List[int]
    version_changes: List[Dict[str, Any]]
    events: List[Dict[str, Any]]
    name: Optional[str]
    def errors(self) -> Dict[str, int]: ...
    def to_dict(self) -> Dict[str, Any]: ...

class StreamCaptureReport:
    capture: str
    flows: List[Dict[str, Any]]
    failed: bool
    name: Optional[str]
    def to_dict(self) -> Dict[str, Any]: ...

def check_stream(source: _Source, dvb: bool = ..., max_interval_ms: float = ...,
                 max_pid_gap_ms: float = ..., max_pts_interval_ms: float = ...,
                 max_events: int = ...) -> Union[StreamReport, StreamCaptureReport]: ...

def monitor(sources: List[Union[str, Tuple[str, str]]], interval: float = ..., interface: str = ...,
            receive_buffer: int = ..., duration: Optional[float] = ...) -> Iterator[Dict[str, Any]]: ...
