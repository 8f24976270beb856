"""Product constants of a build, read from <build>/product_config.json."""

import json
import os
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

CONFIG_NAME = "product_config.json"


@dataclass(frozen=True)
class Product:
    platform_domain: str
    platform_origin: str
    sibling_origin: str
    panel_url: str
    app_identifier: str
    platform_id: str
    binary_dir: Path
    source_dir: Path

    @property
    def app_host(self) -> str:
        return urllib.parse.urlsplit(self.platform_origin).hostname

    @property
    def sibling_host(self) -> str:
        return urllib.parse.urlsplit(self.sibling_origin).hostname

    @property
    def panel_path(self) -> str:
        """Path of the start address without its query, e.g. "/app/construction"."""
        return urllib.parse.urlsplit(self.panel_url).path or "/"

    @property
    def shell_binary(self) -> Path:
        return self.binary_dir / "korvo-construction"

    @classmethod
    def load(cls, build_dir=None) -> "Product":
        path = find_config(build_dir)
        data = json.loads(path.read_text())
        return cls(
            platform_domain=data["platform_domain"],
            platform_origin=data["platform_origin"],
            sibling_origin=data["sibling_origin"],
            panel_url=data["panel_url"],
            app_identifier=data["app_identifier"],
            platform_id=data.get("platform_id", ""),
            binary_dir=Path(data["binary_dir"]),
            source_dir=Path(data.get("source_dir", "")),
        )


def find_config(build_dir=None) -> Path:
    """The config of the build dir given, else of $KORVO_BUILD_DIR, else of the
    nearest directory at or above the working directory that holds one."""
    if build_dir is None:
        build_dir = os.environ.get("KORVO_BUILD_DIR") or None
    if build_dir is not None:
        path = Path(build_dir) / CONFIG_NAME
        if not path.is_file():
            raise FileNotFoundError(f"{path}: no such file (is {build_dir} a configured build dir?)")
        return path
    here = Path.cwd().resolve()
    for d in (here, *here.parents):
        if (d / CONFIG_NAME).is_file():
            return d / CONFIG_NAME
    raise FileNotFoundError(
        f"no {CONFIG_NAME} at or above {here}; pass the build dir (--build DIR or KORVO_BUILD_DIR)"
    )
